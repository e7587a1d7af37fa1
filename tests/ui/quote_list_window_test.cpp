// The quote list window over a terminal with two markets: filling from a
// block, flashing a pushed change, header sorting, the column chooser and
// its settings, block switching, the context menu and its commands.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QStyle>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/value_store.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/column_chooser_dialog.h"
#include "ui/quote_list_window.h"

namespace hx {
namespace {

const std::string kGbShfe = "\xC9\xCF\xBA\xA3\xC6\xDA\xBB\xF5";  // 上海期货
const std::string kGbDce = "\xB4\xF3\xC1\xAC\xC9\xCC\xC6\xB7";   // 大连商品
const std::string kGbCopper = "\xBB\xA6\xCD\xAD";                // 沪铜

// Distinct appearance colours, so every role is told apart.
constexpr uint32_t kText = 0x00C0C0C0, kBack = 0x00102030, kUp = 0x003C3CFF, kDown = 0x0000E600,
                   kFlat = 0x00FFFFFF;

// Takes a colour packed as 0x00BBGGRR, with red in the low byte and blue in the third byte, so the
// expected colours can be compared with what the model returns. For example, kUp 0x003C3CFF gives
// red 0xFF, green 0x3C and blue 0x3C.
QColor Colorref(uint32_t c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// Puts the market index in the top 8 bits and the serial in the low 24. For example, Key(1, 1) is
// 0x01000001. A serial wider than 24 bits would spill into the market bits, so serials must stay
// below 0x1000000.
uint32_t Key(uint32_t market, uint32_t serial) { return (market << 24) | serial; }

// Each test gets a fresh terminal in a temporary directory, with two markets: three instruments in
// the first market's block, and one instrument shared by two blocks of the second category.
class QuoteListWindowTest : public testing::Test {
 protected:
  // The terminal's paths and settings file all lie inside root. This works only because root is
  // declared before terminal, so the directory exists when the terminal is built.
  QuoteListWindowTest() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    test::TestApp();
    // Our own devices: Qt's default ones would outlive the test application.
    keyboard = std::make_unique<QInputDevice>("test keyboard", 9001, QInputDevice::DeviceType::Keyboard);
    mouse = std::make_unique<QPointingDevice>("test mouse", 9002, QInputDevice::DeviceType::Mouse,
                                              QPointingDevice::PointerType::Generic,
                                              QInputDevice::Capability::Position, 1, 3);
    // Paths and settings must be set up before the colours and columns below are written, or the
    // later writes would land in settings that are not yet initialised.
    terminal.app.InitPathsAndSettings();
    RegistrySettings& s = terminal.app.settings;
    s.SetColor(kColorChartText, kText);
    s.SetColor(kColorListBack, kBack);
    s.SetColor(kColorListUp, kUp);
    s.SetColor(kColorListDown, kDown);
    s.SetColor(kColorListFlat, kFlat);
    // With cell inversion, a flashing cell swaps to the rule colour behind and its complement in
    // front, which the flash test checks.
    s.option[kFlashOption] = kFlashInvertCell;
    // The four columns are shown in this order with these widths. Column 1 (id 1) is the code
    // column, which the first test expects to be 90 wide.
    s.fields = {{0, 75}, {1, 90}, {8, 68}, {9, 68}};
    InstrumentStore& store = *terminal.app.store;
    // Each market becomes one category of blocks, and each category becomes one tab, so two
    // markets give two tabs.
    store.AddMarketsFromServer({{kGbShfe, "SHFE", 0, 0, 0, 0}, {kGbDce, "DCE", 0, 0, 0, 0}});
    // Three instruments go to market 0 and one to market 1. The first block therefore has three
    // rows, which the delete and move tests count on.
    store.AddInstrumentsFromServer(1, {{Key(0, 1), "cu2409", kGbCopper, 0, 1, 61000, 61000, 0},
                                       {Key(0, 2), "al2409", "alu", 0, 1, 19000, 19000, 0},
                                       {Key(0, 3), "zn2409", "zinc", 0, 1, 24000, 24000, 0},
                                       {Key(1, 1), "m2409", "meal", 0, 0, 3000, 3000, 0}});
    // A second block of the user's own, so one category holds two.
    Block mine;
    mine.SetName("Mine");
    mine.instruments = {store.FindByCode("m2409")};
    // The new block is added to the last category, which then holds its server block at index 0
    // and "Mine" at index 1. This is why the tests call ShowBlockAt(last, 1).
    store.blocks.back().blocks.push_back(std::move(mine));
    // This creates terminal.hub, which the tests use to push quotes and to look up subscriptions.
    terminal.CreateSession();
  }

  InstrumentStore& store() { return *terminal.app.store; }
  // viewRow is a 0-based model row. The list's RowOf and InstrumentAt count from 1 instead.
  static QString Cell(QuoteListWindow& w, int viewRow, int column) {
    return w.tableModel()->data(w.tableModel()->index(viewRow, column)).toString();
  }
  static QColor Role(QuoteListWindow& w, int viewRow, int column, int role) {
    return w.tableModel()->data(w.tableModel()->index(viewRow, column), role).value<QColor>();
  }
  static std::vector<QString> Column(QuoteListWindow& w, int column) {
    std::vector<QString> out;
    for (int r = 0; r < w.tableModel()->rowCount(); ++r) out.push_back(Cell(w, r, column));
    return out;
  }
  // Shown without running the event loop, which would bring in Qt's own
  // input devices.
  static void Show(QuoteListWindow& w) {
    // A real size gives the grid a viewport, so rows count as visible and their quotes are asked
    // for.
    w.resize(640, 360);
    w.show();
  }
  // Sends a left-button press and release at the middle of the section, in viewport coordinates.
  // The release carries Qt::NoButton because no button stays held after it.
  void Click(QHeaderView* header, int section) {
    const QPointF at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2.0,
                     header->height() / 2.0);
    const QPointF global = header->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier,
                      mouse.get());
    QApplication::sendEvent(header->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier,
                        mouse.get());
    QApplication::sendEvent(header->viewport(), &release);
  }
  // A key pressed in the grid, given to the window's filter of the grid's
  // events (the application's key dispatch would create Qt's keyboard).
  void Press(QuoteListWindow& w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, 0, 0, 0, QString(), false, 1, keyboard.get());
    // eventFilter is public in QObject, so the cast reaches it even if the window's override is
    // not public. Virtual dispatch still runs the window's own filter.
    static_cast<QObject&>(w).eventFilter(w.table(), &press);
  }

  test::TempDir root;
  Terminal terminal;
  // These are declared after terminal, so they are destroyed before the terminal and before the
  // test application.
  std::unique_ptr<QInputDevice> keyboard;
  std::unique_ptr<QPointingDevice> mouse;
};

TEST_F(QuoteListWindowTest, FillsFromTheFirstBlockAndAsksQuotesForVisibleRows) {
  QuoteListWindow w(terminal);
  Show(w);
  const Block& first = store().blocks[0].blocks[0];
  EXPECT_EQ(w.list().block(), &first);
  ASSERT_EQ(w.tableModel()->rowCount(), static_cast<int>(first.instruments.size()));
  EXPECT_EQ(w.tableModel()->columnCount(), 4);
  EXPECT_EQ(w.tableModel()->headerData(1, Qt::Horizontal).toString(), QString("代码"));
  EXPECT_EQ(w.table()->columnWidth(1), 90);  // the saved width: wider than the codes need

  InstrumentInfo* copper = store().FindByCode("cu2409");
  // RowOf answers 1-based, and 0 means the instrument is not in the list. Subtracting 1 gives the
  // model row, and a missing instrument gives -1, which the next check rejects.
  const int row = w.list().RowOf(copper) - 1;
  ASSERT_GE(row, 0);
  EXPECT_EQ(Cell(w, row, 0), QString("沪铜"));
  // The value is written straight into the instrument with no notification. The next cell read
  // still shows it, because the model reads the quote when data() is called.
  copper->quote.v[kFieldLast] = 61234.5f;  // one decimal
  EXPECT_EQ(Cell(w, row, 2), QString("61234.5"));
  EXPECT_EQ(w.tableModel()->data(w.tableModel()->index(row, 2), Qt::TextAlignmentRole).toInt(),
            static_cast<int>(Qt::AlignCenter));

  ASSERT_EQ(w.tabs()->count(), static_cast<int>(store().blocks.size()));
  EXPECT_EQ(w.tabs()->tabText(0), QString("上海期货"));
  EXPECT_EQ(w.tabs()->currentIndex(), 0);
  // The flash timer runs because the block has rows. The empty-terminal test shows it stays off
  // without them.
  EXPECT_TRUE(w.flashTimer()->isActive());

  // Every visible row is watched and its quotes asked for.
  for (InstrumentInfo* inst : first.instruments) {
    const SubscriptionEntry* entry = terminal.hub->EntryOf(inst->key);
    ASSERT_NE(entry, nullptr) << inst->Code();
    EXPECT_TRUE(entry->quotesRequested) << inst->Code();
  }
  // Out-of-range cells answer nothing.
  EXPECT_FALSE(w.tableModel()->data(w.tableModel()->index(99, 0)).isValid());
}

TEST_F(QuoteListWindowTest, PushedChangeFlashesOnlyItsCellsForTwoTicks) {
  QuoteListWindow w(terminal);
  Show(w);
  // Stopping the timer leaves FlashTick below as the only thing that ages a flash.
  w.flashTimer()->stop();  // the ticks below are the only ones
  InstrumentInfo* copper = store().FindByCode("cu2409");
  const int row = w.list().RowOf(copper) - 1;
  copper->quote.v[kFieldLast] = 61200;
  copper->quote.v[kFieldChange] = 200;
  // This first answer sets the baseline values, so it leaves the background plain. The foreground
  // is the up colour because the change of 200 is above zero.
  terminal.hub->NotifyWatchers(*copper, kMsgQuotes);  // the answer never flashes
  EXPECT_EQ(Role(w, row, 2, Qt::BackgroundRole), Colorref(kBack));
  EXPECT_EQ(Role(w, row, 2, Qt::ForegroundRole), Colorref(kUp));

  std::vector<std::pair<int, int>> changed;
  QObject::connect(w.tableModel(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& a, const QModelIndex& b) { changed.emplace_back(a.row(), b.row()); });
  copper->quote.v[kFieldLast] = 61300;
  // Only the last price moved, from 61200 to 61300. One dataChanged is expected, covering just
  // this row.
  w.QuoteArrived(*copper, kMsgQuoteUpdate);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0], std::make_pair(row, row));
  // Inverted cell: the rule's colour behind, its complement in front.
  EXPECT_EQ(Role(w, row, 2, Qt::BackgroundRole), Colorref(kUp));
  // The complement of 0x3C3CFF within 24 bits is 0xC3C300. Colorref reads that as red 0x00, green
  // 0xC3 and blue 0xC3.
  EXPECT_EQ(Role(w, row, 2, Qt::ForegroundRole), Colorref(~kUp & 0xFFFFFF));
  EXPECT_EQ(Role(w, row, 3, Qt::BackgroundRole), Colorref(kBack));  // the change did not change

  // After one tick the cell is still inverted. The second tick restores the plain colours, so a
  // flash lasts two ticks.
  w.FlashTick();
  EXPECT_EQ(Role(w, row, 2, Qt::BackgroundRole), Colorref(kUp));
  w.FlashTick();
  EXPECT_EQ(Role(w, row, 2, Qt::BackgroundRole), Colorref(kBack));
  EXPECT_EQ(Role(w, row, 2, Qt::ForegroundRole), Colorref(kUp));
}

// With HX_UI_SHOTS set, the widget's picture goes there to be looked at.
void SaveShot(QWidget& widget, const char* name) {
  // The picture is written as <dir>/<name>.png. When HX_UI_SHOTS is unset, nothing is written.
  if (const char* dir = std::getenv("HX_UI_SHOTS")) widget.grab().save(QString("%1/%2.png").arg(dir, name));
}

// Every shown text must fit its cell: the header's and, at each cell's own
// font, the text within the cell less its grid line and text margins.
void ExpectNothingElided(QuoteListWindow& w) {
  QTableView* table = w.table();
  QHeaderView* header = table->horizontalHeader();
  // The focus-frame margin plus one is taken as the text margin on each side of a cell.
  const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
  for (int c = 0; c < w.tableModel()->columnCount(); ++c) {
    SCOPED_TRACE(w.tableModel()->headerData(c, Qt::Horizontal).toString().toStdString());
    EXPECT_LE(header->sectionSizeHint(c), header->sectionSize(c));
    // The space left for text is the column width less 1 for the grid line and both margins. For
    // example, with a metric of 1 the margin is 2, and a 68-wide column leaves 63.
    const int room = table->columnWidth(c) - 1 - 2 * margin;
    for (int r = 0; r < w.tableModel()->rowCount(); ++r) {
      const QModelIndex cell = w.tableModel()->index(r, c);
      const QString text = cell.data().toString();
      const QFontMetrics metrics(cell.data(Qt::FontRole).value<QFont>());
      // If eliding to that room returns the text unchanged, the whole text fits.
      EXPECT_EQ(metrics.elidedText(text, Qt::ElideRight, room).toStdString(), text.toStdString())
          << "row " << r << " width " << room;
    }
  }
}

TEST_F(QuoteListWindowTest, ColumnsAreWideEnoughForEveryDigitAndName) {
  RegistrySettings& s = terminal.app.settings;
  // Column 2 is id 13, the volume that is grown below. Id 30 is filled directly by its index.
  s.fields = {{0, 75}, {1, 60}, {13, 68}, {14, 68}, {8, 68}, {30, 68}};
  struct Quote {
    const char* code;
    const char* name;
    float volume, interest, last;
  };
  const std::vector<Quote> quotes = {
      {"cu2409", "沪深300股指期货", 1530123, 2345678, 3676.2f},
      {"al2409", "上证50股指", 15301234, 99, 19010.5f},
      {"zn2409", "铝", 7, 12345678, 24000.0f},
  };
  for (const Quote& q : quotes) {
    InstrumentInfo* inst = store().FindByCode(q.code);
    ASSERT_NE(inst, nullptr);
    inst->SetName(Utf8ToGbk(q.name));
    inst->quote[kFieldVolume] = q.volume;
    inst->quote[kFieldOpenInterest] = q.interest;
    inst->quote[kFieldLast] = q.last;
    inst->quote[30] = q.last * 1.5f;  // "历史最高价"
  }
  QuoteListWindow w(terminal);
  Show(w);
  ASSERT_EQ(w.tableModel()->rowCount(), 3);
  ExpectNothingElided(w);
  SaveShot(w, "quote_list_widths");

  // A volume that grows by digits widens its column as it arrives, and the
  // wider column is the one the settings keep.
  int saves = 0;
  // Counts the settings saves, so the check can show that widening a column saves exactly once.
  w.saveSettingsHook = [&] { ++saves; };
  InstrumentInfo* copper = store().FindByCode("cu2409");
  const int volumeWidth = w.table()->columnWidth(2);
  // The volume grows from 1530123 to ten digits, which should force column 2 wider.
  copper->quote[kFieldVolume] = 1234567890;
  w.QuoteArrived(*copper, kMsgQuoteUpdate);
  ExpectNothingElided(w);
  EXPECT_GT(w.table()->columnWidth(2), volumeWidth);
  std::map<int, int> saved;
  for (const ColumnSpec& c : s.fields) saved[c.id] = c.width;
  EXPECT_EQ(saved[13], w.table()->columnWidth(2));
  EXPECT_EQ(saved[0], w.table()->columnWidth(0));
  EXPECT_EQ(saves, 1);

  // A column dragged narrower than its content springs back.
  w.table()->setColumnWidth(0, 20);
  ExpectNothingElided(w);
}

// The brightest or darkest difference from the cell's background: what its
// text stands out by on the screen.
int TextContrast(const QImage& image, const QRect& cell) {
  // Counts each pixel colour inside the cell.
  std::map<QRgb, int> counts;
  // Two pixels are trimmed from every side so the grid lines and borders do not count as
  // background or text.
  const QRect inner = cell.adjusted(2, 2, -2, -2);
  for (int y = inner.top(); y <= inner.bottom(); ++y)
    for (int x = inner.left(); x <= inner.right(); ++x) ++counts[image.pixel(x, y)];
  QRgb background = 0;
  int most = 0;
  // The most frequent colour is taken as the background. On a tie, the one first in map order
  // stays, because only a strictly greater count replaces it.
  for (auto [rgb, n] : counts)
    if (n > most) most = n, background = rgb;
  int contrast = 0;
  // Contrast is the largest grey-level distance of any colour from the background. An empty
  // rectangle gives 0.
  for (auto [rgb, n] : counts) contrast = std::max(contrast, std::abs(qGray(rgb) - qGray(background)));
  return contrast;
}

// A changed value flashes readably on every row, the selected one included,
// in each flash mode; the plain cells of the selected row read too.
TEST_F(QuoteListWindowTest, FlashesReadOnTheSelectedRowAsOnOthers) {
  RegistrySettings& s = terminal.app.settings;
  s.fields = {{0, 75}, {1, 60}, {13, 68}, {8, 68}};  // the volume is drawn in the flat colour
  s.SetColor(kColorHighlightBack, 0x00800000);      // navy
  // The three flash modes are selected by the option's value 0, 1 or 2. A new window is built for
  // each mode so that it reads the option.
  for (float mode : {0.0f, 1.0f, 2.0f}) {
    SCOPED_TRACE(mode);
    s.option[kFlashOption] = mode;
    QuoteListWindow w(terminal);
    Show(w);
    w.flashTimer()->stop();
    ASSERT_GE(w.tableModel()->rowCount(), 2);
    // The window selects row 0 on its own. That row is the one whose flashing cells must still
    // read against the highlight.
    ASSERT_TRUE(w.table()->selectionModel()->isRowSelected(0, QModelIndex()));
    // InstrumentAt is 1-based, so rows 1 and 2 are view rows 0 and 1, the two rows checked below.
    for (int row : {1, 2}) {
      InstrumentInfo* inst = w.list().InstrumentAt(row);
      inst->quote[kFieldVolume] = 1000;
      inst->quote[kFieldLast] = 61500;
      inst->quote[kFieldChange] = 500;
      terminal.hub->NotifyWatchers(*inst, kMsgQuotes);
      // The first notification sets the baseline, and this update changes the volume from 1000 to
      // 1003, so the volume cell flashes.
      inst->quote[kFieldVolume] = 1003;
      terminal.hub->NotifyWatchers(*inst, kMsgQuoteUpdate);
    }
    const QImage image = w.table()->viewport()->grab().toImage();
    if (mode == 1.0f) SaveShot(w, "quote_list_flash");
    for (int viewRow : {0, 1}) {
      for (int column : {0, 1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "row " << viewRow << " column " << column);
        const QRect cell = w.table()->visualRect(w.tableModel()->index(viewRow, column));
        // Text counts as readable if it differs from its background by at least 80 grey levels.
        EXPECT_GE(TextContrast(image, cell), 80);
      }
    }
  }
}

// Switching to a block of instruments whose quotes are known already is no
// change: the next push marks only the values it changed.
TEST_F(QuoteListWindowTest, AfterABlockSwitchAPushMarksOnlyWhatItChanged) {
  terminal.app.settings.fields = {{0, 75}, {1, 60}, {8, 68}, {13, 68}, {21, 68}, {5, 68}};
  QuoteListWindow w(terminal);
  Show(w);
  w.flashTimer()->stop();
  // This is category 1, block 0. Its one instrument is newly shown, so its quotes are asked for
  // now and answered just below.
  w.ShowBlockAt(1, 0);  // DCE: m2409, asked for now
  InstrumentInfo* meal = store().FindByCode("m2409");
  ASSERT_EQ(w.list().RowOf(meal), 1);
  meal->quote[kFieldOpen] = 2990;
  meal->quote[kFieldLast] = 3010;
  meal->quote[kFieldVolume] = 1530123;
  meal->quote[kFieldBid1] = 3009;
  terminal.hub->NotifyWatchers(*meal, kMsgQuotes);

  const int last = static_cast<int>(store().blocks.size()) - 1;
  // The same instrument appears again under "Mine". Its values are already known, so no fresh
  // answer is needed to set the baseline.
  w.ShowBlockAt(last, 1);  // "Mine" holds the same instrument; no new answer comes
  ASSERT_EQ(w.list().block()->name, "Mine");
  ASSERT_EQ(w.list().RowOf(meal), 1);
  meal->quote[kFieldLast] = 3011;
  terminal.hub->NotifyWatchers(*meal, kMsgQuoteUpdate);
  for (int column = 0; column < w.tableModel()->columnCount(); ++column) {
    SCOPED_TRACE(column);
    // With columns {0, 1, 8, 13, 21, 5}, column 2 is id 8, the last price. It is the only column
    // the push changed.
    const bool changed = column == 2;
    EXPECT_EQ(Role(w, 0, column, Qt::BackgroundRole) != Colorref(kBack), changed);
  }
}

TEST_F(QuoteListWindowTest, CodeHeaderSortsAscendingThenDescending) {
  QuoteListWindow w(terminal);
  Show(w);
  QHeaderView* header = w.table()->horizontalHeader();
  const std::vector<QString> before = Column(w, 1);
  // "最新" does not sort and shows no mark (and leaves any earlier sort behind).
  Click(header, 2);
  EXPECT_FALSE(header->isSortIndicatorShown());
  EXPECT_EQ(Column(w, 1), before);

  std::vector<QString> ascending = before;
  // std::sort on QString compares UTF-16 code units, which for these ASCII codes gives plain
  // alphabetical order.
  std::sort(ascending.begin(), ascending.end());
  Click(header, 1);
  EXPECT_EQ(Column(w, 1), ascending);
  EXPECT_TRUE(header->isSortIndicatorShown());
  EXPECT_EQ(header->sortIndicatorSection(), 1);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);

  Click(header, 1);
  std::vector<QString> descending(ascending.rbegin(), ascending.rend());
  EXPECT_EQ(Column(w, 1), descending);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(header->sortIndicatorSection(), 1);
  // The block keeps the sorted order.
  std::vector<QString> blockCodes;
  // Sorting reorders the block's own instrument list, not just the view.
  for (InstrumentInfo* inst : store().blocks[0].blocks[0].instruments)
    blockCodes.push_back(QString::fromStdString(std::string(inst->Code())));
  EXPECT_EQ(blockCodes, descending);
}

TEST_F(QuoteListWindowTest, ChosenColumnsReplaceTheSetAndReachTheSettingsFile) {
  QuoteListWindow w(terminal);
  const std::string path = root / "settings.dat";
  int saves = 0;
  // Each save writes every setting through a ValueStore opened on the same file, so the file can
  // be read back at the end.
  w.saveSettingsHook = [&] {
    ValueStore values(path, RegistrySettings::SettingsKey());
    values.Load();
    terminal.app.settings.WriteAll(values);
    values.Save();
    ++saves;
  };
  // A cancelled chooser changes nothing.
  w.columnChooserHook = [](std::vector<ColumnSpec>& columns) {
    columns.resize(1);
    return false;
  };
  w.ChooseColumns();
  EXPECT_EQ(w.tableModel()->columnCount(), 4);
  EXPECT_EQ(saves, 0);

  w.columnChooserHook = [](std::vector<ColumnSpec>& columns) {
    ColumnChooser chooser(columns);
    chooser.RemoveAll();
    // The width of 1 given here is not the one shown. The column comes out kChooserColumnWidth
    // wide, as the check below expects.
    chooser.Add({9, 1});
    columns = chooser.Result();
    return true;
  };
  w.ChooseColumns();
  ASSERT_EQ(w.tableModel()->columnCount(), 3);
  EXPECT_EQ(w.tableModel()->headerData(1, Qt::Horizontal).toString(), QString("涨跌"));
  // The code column ends up after the chosen one. The stored set is therefore {0, 9, 1}.
  EXPECT_EQ(w.tableModel()->headerData(2, Qt::Horizontal).toString(), QString("代码"));
  EXPECT_EQ(w.table()->columnWidth(1), kChooserColumnWidth);
  // The codes may need more than a new column's width: then it is widened,
  // and saved again.
  const int codeWidth = w.table()->columnWidth(2);
  EXPECT_GE(codeWidth, kChooserColumnWidth);
  // There is one save for the new set, and a second only when the code column had to be widened
  // past a new column's width.
  EXPECT_EQ(saves, codeWidth > kChooserColumnWidth ? 2 : 1);

  ValueStore values(path, RegistrySettings::SettingsKey());
  ASSERT_EQ(values.Load(), LoadStatus::kOk);
  const auto count = values.Get("FieldCount");
  const auto fields = values.Get("Fields");
  ASSERT_TRUE(count && fields);
  int32_t n = 0;
  // FieldCount is a single 4-byte int32.
  ASSERT_EQ(count->size(), 4u);
  std::memcpy(&n, count->data(), 4);
  ASSERT_EQ(n, 3);
  // Fields holds an (id, width) pair of two int32 values for each column, so 3 columns take 24
  // bytes. The values are copied out with memcpy rather than read in place.
  ASSERT_EQ(fields->size(), 24u);
  std::vector<std::pair<int32_t, int32_t>> stored(3);
  for (size_t i = 0; i < 3; ++i) {
    std::memcpy(&stored[i].first, fields->data() + 8 * i, 4);
    std::memcpy(&stored[i].second, fields->data() + 8 * i + 4, 4);
  }
  const std::vector<std::pair<int32_t, int32_t>> expected = {{0, 75}, {9, kChooserColumnWidth}, {1, codeWidth}};
  EXPECT_EQ(stored, expected);
}

TEST_F(QuoteListWindowTest, BlocksSwitchByCallTabAndKeyAndWrap) {
  QuoteListWindow w(terminal);
  std::vector<QString> shown;
  QObject::connect(&w, &QuoteListWindow::blockShown, [&](const QString& name) { shown.push_back(name); });
  const int last = static_cast<int>(store().blocks.size()) - 1;
  w.ShowBlockAt(last, 1);
  EXPECT_EQ(w.list().block()->name, "Mine");
  EXPECT_EQ(w.tabs()->currentIndex(), last);
  EXPECT_EQ(w.tabs()->tabText(last), QString("Mine"));
  EXPECT_EQ(w.tableModel()->rowCount(), 1);

  // Moving forward from the last block of the last category wraps to block 0 of category 0.
  w.NextBlock();  // past the last block of the last category
  EXPECT_EQ(w.list().block(), &store().blocks[0].blocks[0]);
  EXPECT_EQ(w.tabs()->currentIndex(), 0);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), QString("上海期货"));

  // F7 goes backward, so from the first block it wraps to "Mine". Space and F8 go forward.
  Press(w, Qt::Key_F7);
  EXPECT_EQ(w.list().block()->name, "Mine");
  Press(w, Qt::Key_Space);
  EXPECT_EQ(w.list().block(), &store().blocks[0].blocks[0]);
  Press(w, Qt::Key_F8);
  EXPECT_EQ(w.list().block(), &store().blocks[1].blocks[0]);
  EXPECT_EQ(shown.back(), QString("大连商品"));

  // Choosing a tab shows its category's current block.
  w.tabs()->setCurrentIndex(last);
  EXPECT_EQ(w.list().block()->name, "Mine");
  // Out-of-range category or block indexes are ignored, and the current block stays.
  w.ShowBlockAt(last + 1, 0);  // no such category
  w.ShowBlockAt(0, 5);         // no such block
  EXPECT_EQ(w.list().block()->name, "Mine");
}

TEST_F(QuoteListWindowTest, ContextMenuOffersTheCommandsAndRunsThem) {
  // The option is given in seconds. The page timer's interval is expected to be 15 × 1000 = 15000
  // ms.
  terminal.app.settings.option[kAutoPageOption] = 15;
  QuoteListWindow w(terminal);
  Show(w);
  std::unique_ptr<QMenu> menu = w.CreateContextMenu();
  QStringList texts, disabled;
  QAction *copy = nullptr, *page = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    texts << a->text();
    if (!a->isEnabled()) disabled << a->text();
    if (a->text() == "复制数据(&C)") copy = a;
    if (a->text() == "自动换页(&A)") page = a;
  }
  EXPECT_EQ(texts, QStringList({"打开(&O)", "新建窗口(N)", "基本资料(&F)\tF10", "成交明细(&M)\tF4", "所属板块(&B)",
                                "分析周期", "加入到自选(&Z)", "从板块删除(&D)", "复制数据(&C)", "定制表头(&T)",
                                "选择自选(&S)", "切换板块(&S)\tF8", "自动换页(&A)"}));
  EXPECT_EQ(disabled, QStringList({"基本资料(&F)\tF10", "成交明细(&M)\tF4"}));
  // The period items open the selected row's chart: all fourteen are there.
  QMenu* periods = nullptr;
  for (QAction* a : menu->actions())
    if (a->menu()) periods = a->menu();
  ASSERT_NE(periods, nullptr);
  ASSERT_EQ(periods->actions().size(), 14);
  EXPECT_EQ(periods->actions().front()->text(), "分时图(&t)");
  EXPECT_EQ(periods->actions().back()->text(), "多日线(&U)\tC");
  for (QAction* a : periods->actions()) EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();

  // The first row is selected: copying gives its cells, tab-separated.
  ASSERT_TRUE(copy && page);
  copy->trigger();
  QStringList cells;
  for (int c = 0; c < w.tableModel()->columnCount(); ++c) cells << Cell(w, 0, c);
  // The copied text is the selected row's shown cells joined by tabs, with a newline at the end.
  EXPECT_EQ(QApplication::clipboard()->text(), cells.join('\t') + '\n');

  page->trigger();
  EXPECT_TRUE(w.list().autoPage());
  EXPECT_TRUE(w.pageTimer()->isActive());
  EXPECT_EQ(w.pageTimer()->interval(), 15000);
  w.SetAutoPage(false);
  EXPECT_FALSE(w.pageTimer()->isActive());
}

TEST_F(QuoteListWindowTest, DeleteInTheFirstColumnRemovesTheRowAndSavesTheBlock) {
  QuoteListWindow w(terminal);
  Show(w);
  Block& first = store().blocks[0].blocks[0];
  InstrumentInfo* gone = w.list().InstrumentAt(1);
  // Outside the first column Delete does nothing.
  w.table()->setCurrentIndex(w.tableModel()->index(0, 1));
  Press(w, Qt::Key_Delete);
  EXPECT_EQ(w.tableModel()->rowCount(), 3);

  w.table()->setCurrentIndex(w.tableModel()->index(0, 0));
  // View row 0 is InstrumentAt(1). Removing it drops the row from the block, and the block is
  // written so that LoadBlock reads back the shorter list.
  Press(w, Qt::Key_Delete);
  EXPECT_EQ(w.tableModel()->rowCount(), 2);
  EXPECT_EQ(first.instruments.size(), 2u);
  // RowOf answering 0 means the instrument is no longer listed.
  EXPECT_EQ(w.list().RowOf(gone), 0);
  Block saved;
  saved.SetName(first.name);
  ASSERT_TRUE(store().LoadBlock(saved));
  EXPECT_EQ(saved.instruments, first.instruments);
}

TEST_F(QuoteListWindowTest, ARowDraggedByItsNameMovesInTheBlockWhichIsSaved) {
  QuoteListWindow w(terminal);
  Show(w);
  Block& first = store().blocks[0].blocks[0];
  const std::vector<InstrumentInfo*> before = first.instruments;
  ASSERT_EQ(before.size(), 3u);
  // MoveRowTo takes 0-based view rows. It returns false and changes nothing for a move to the same
  // row or to a row past the end.
  EXPECT_FALSE(w.MoveRowTo(1, 1));  // to the same place: nothing
  EXPECT_FALSE(w.MoveRowTo(0, 7));  // past the end: nothing
  // Moving row 0 to row 2 turns [a, b, c] into [b, c, a]. The block is saved in the new order.
  ASSERT_TRUE(w.MoveRowTo(0, 2));
  const std::vector<InstrumentInfo*> expected = {before[1], before[2], before[0]};
  EXPECT_EQ(first.instruments, expected);
  // InstrumentAt is 1-based, so position 3 is the last row.
  EXPECT_EQ(w.list().InstrumentAt(3), before[0]);
  Block saved;
  saved.SetName(first.name);
  ASSERT_TRUE(store().LoadBlock(saved));
  EXPECT_EQ(saved.instruments, expected);
}

TEST(QuoteListWindowEmpty, WithoutMarketsShowsNothingAndDoesNotFlash) {
  test::TestApp();
  test::TempDir root;
  // No markets are added and CreateSession is not called, so the window opens with no block at
  // all.
  Terminal terminal(root.path(), root.path(), root / "settings.dat", root / "credentials");
  terminal.app.InitPathsAndSettings();
  QuoteListWindow w(terminal);
  EXPECT_EQ(w.list().block(), nullptr);
  EXPECT_EQ(w.tableModel()->rowCount(), 0);
  EXPECT_EQ(w.tabs()->count(), 0);
  EXPECT_FALSE(w.flashTimer()->isActive());
  // These calls must do nothing when there is no block. The block is still null afterwards.
  w.NextBlock();
  w.SortBy(0);
  w.FlashTick();
  EXPECT_EQ(w.list().block(), nullptr);
}

TEST(QuoteListColumnChooserDialog, ButtonsEditTheChosenSet) {
  test::TestApp();
  // Of the two initial columns, the chosen list shows only id 8, because id 0 is never listed.
  ColumnChooserDialog d({{0, 75}, {8, 68}});
  // The available list covers every id from kFirstChooserId to kLastChooserId inclusive.
  ASSERT_EQ(d.allFields()->count(), kLastChooserId - kFirstChooserId + 1);
  EXPECT_TRUE(d.allFields()->findItems("名称", Qt::MatchExactly).isEmpty());  // never the first column
  ASSERT_EQ(d.chosenFields()->count(), 1);
  EXPECT_EQ(d.chosenFields()->item(0)->text(), QString("最新"));

  auto ids = [&] {
    std::vector<int> out;
    for (const ColumnSpec& c : d.Result()) out.push_back(c.id);
    return out;
  };
  d.allFields()->findItems("涨跌", Qt::MatchExactly).front()->setSelected(true);
  d.allFields()->findItems("最新", Qt::MatchExactly).front()->setSelected(true);  // already chosen
  // Adding appends only the ids not already chosen. "最新" is selected again but is not duplicated,
  // so only 9 is added.
  d.button("选中>>(&S)")->click();
  EXPECT_EQ(ids(), (std::vector<int>{0, 8, 9}));
  EXPECT_EQ(d.Result().back().width, kChooserColumnWidth);

  // Chosen item 1 is id 9, since the list leaves out id 0.
  d.chosenFields()->item(1)->setSelected(true);
  d.button("上移(&U)")->click();
  EXPECT_EQ(ids(), (std::vector<int>{0, 9, 8}));
  // The moved item stays selected, so "下移" below moves the same id back down.
  EXPECT_TRUE(d.chosenFields()->item(0)->isSelected());  // the selection moved along
  d.button("下移(&D)")->click();
  EXPECT_EQ(ids(), (std::vector<int>{0, 8, 9}));

  d.chosenFields()->clearSelection();
  // Item 0 is now id 8, which the delete removes.
  d.chosenFields()->item(0)->setSelected(true);
  d.button("删除<<(&R)")->click();
  EXPECT_EQ(ids(), (std::vector<int>{0, 9}));

  // Choosing all stops at kMaxListColumns, a count that includes column 0.
  d.button("全部选中(&A)")->click();  // the set stops at its limit
  EXPECT_EQ(d.Result().size(), static_cast<size_t>(kMaxListColumns));
  // Removing all still keeps id 0, which the chosen list never shows.
  d.button("全部删除(&C)")->click();
  EXPECT_EQ(ids(), (std::vector<int>{0}));
  EXPECT_EQ(d.chosenFields()->count(), 0);
}

}  // namespace
}  // namespace hx
