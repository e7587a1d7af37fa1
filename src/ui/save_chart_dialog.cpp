/*
 * Asks for the file name and pixel size of a chart picture, and writes the scaled picture. The
 * constructor fills the name and both size boxes. Browse replaces the name from a save-file dialog
 * or browseHook. accept checks the name and the sizes with ValidExportSize before closing, and
 * reports problems through Refuse, which uses messageHook or a warning box. SaveChartImage is
 * static and does not use the dialog: it checks the capture, size and path, scales the picture to
 * RGB32, and writes either PNG through QSaveFile or a 16-colour BMP through WriteBmp16.
 */
#include "ui/save_chart_dialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <algorithm>
#include <string>

#include "chart/bmp_export.h"

namespace hx {
namespace {

const char kTitle[] = "保存图形设置";
const char kFilters[] = "BMP 文件 (*.BMP);;PNG 文件 (*.PNG);;所有文件 (*.*)";

// The spin boxes take any number so that an out-of-range one can be refused
// with a message rather than silently corrected.
constexpr int kSpinLimit = 99999;

QSpinBox* SizeBox(int value) {
  auto* box = new QSpinBox;
  // The range 0..99999 is much wider than the allowed export sizes. accept is what rejects a value
  // outside kMinExportSize..kMaxExportSize.
  box->setRange(0, kSpinLimit);
  box->setSuffix(" 像素");
  // A view larger or smaller than a picture may be is offered at the nearest allowed size.
  box->setValue(std::clamp(value, kMinExportSize, kMaxExportSize));
  return box;
}

}  // namespace

SaveChartDialog::SaveChartDialog(const QString& fileName, int viewWidth, int viewHeight, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(kTitle);
  name_ = new QLineEdit(fileName);
  name_->setMinimumWidth(280);
  auto* browse = new QPushButton("...");
  // With auto-default off, Enter in the dialog goes to the OK button rather than opening the file
  // dialog.
  browse->setAutoDefault(false);
  connect(browse, &QPushButton::clicked, this, &SaveChartDialog::Browse);
  width_ = SizeBox(viewWidth);
  height_ = SizeBox(viewHeight);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // This is the overridden accept, so OK only closes the dialog after the name and size checks
  // pass.
  connect(buttons, &QDialogButtonBox::accepted, this, &SaveChartDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(name_, 1);
  nameRow->addWidget(browse);
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("文件名:"), 0, 0);
  grid->addLayout(nameRow, 0, 1, 1, 3);
  grid->addWidget(new QLabel("宽度:"), 1, 0);
  grid->addWidget(width_, 1, 1);
  grid->addWidget(new QLabel("高度:"), 1, 2);
  grid->addWidget(height_, 1, 3);
  grid->addWidget(new QLabel(QString("宽度和高度: %1 - %2 像素").arg(kMinExportSize).arg(kMaxExportSize)), 2, 0, 1, 4);
  grid->addWidget(buttons, 3, 0, 1, 4);
}

// The name is trimmed, so a name of only spaces counts as empty in accept, and Browse is given the
// trimmed text.
QString SaveChartDialog::fileName() const { return name_->text().trimmed(); }
int SaveChartDialog::imageWidth() const { return width_->value(); }
int SaveChartDialog::imageHeight() const { return height_->value(); }

void SaveChartDialog::Browse() {
  // The current name and the filter string are offered as the starting point. The filters let PNG
  // be chosen, which SaveChartImage recognises by the suffix.
  const QString chosen = browseHook ? browseHook(fileName(), kFilters)
                                    : QFileDialog::getSaveFileName(this, kTitle, fileName(), kFilters);
  if (!chosen.isEmpty()) name_->setText(chosen);
}

void SaveChartDialog::Refuse(const QString& text) {
  if (messageHook)
    messageHook(kTitle, text);
  else
    QMessageBox::warning(this, kTitle, text);
}

void SaveChartDialog::accept() {
  // A value still being typed counts as entered.
  width_->interpretText();
  height_->interpretText();
  if (fileName().isEmpty()) {
    Refuse("请输入文件名。");
    name_->setFocus();
    return;
  }
  if (!ValidExportSize(imageWidth(), imageHeight())) {
    Refuse(QString("图形的宽度和高度必须在 %1 到 %2 像素之间。").arg(kMinExportSize).arg(kMaxExportSize));
    // The width box gets focus when the width is out of range, otherwise the height box does. When
    // both are bad, the width is marked first.
    QSpinBox* bad = imageWidth() < kMinExportSize || imageWidth() > kMaxExportSize ? width_ : height_;
    bad->setFocus();
    bad->selectAll();
    return;
  }
  QDialog::accept();
}

bool SaveChartDialog::SaveChartImage(const QImage& captured, const QString& path, int w, int h, QString* error) {
  const auto fail = [&](const QString& text) {
    if (error) *error = text;
    return false;
  };
  // These checks come before any scaling, so no file is touched for an empty capture, a bad size
  // or a blank path.
  if (captured.isNull() || captured.width() <= 0 || captured.height() <= 0) return fail("没有可保存的图形");
  if (!ValidExportSize(w, h))
    return fail(QString("图形的宽度和高度必须在 %1 到 %2 像素之间").arg(kMinExportSize).arg(kMaxExportSize));
  if (path.trimmed().isEmpty()) return fail("没有文件名");
  // RGB32 gives one opaque 0xFFRRGGBB word per pixel, rows 32-bit aligned.
  const QImage scaled = captured.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGB32);
  if (scaled.isNull()) return fail("无法缩放图形");

  // The suffix test ignores case. Every other name, including one with no suffix, is written as
  // BMP.
  if (path.endsWith(".png", Qt::CaseInsensitive)) {
    QSaveFile file(path);  // commits by rename, like the BMP
    if (!file.open(QIODevice::WriteOnly)) return fail(QString("无法写入 %1: %2").arg(path, file.errorString()));
    if (!scaled.save(&file, "PNG")) {
      // cancelWriting discards the temporary file, so a file already at `path` is left as it was.
      file.cancelWriting();
      return fail(QString("无法写入 %1").arg(path));
    }
    if (!file.commit()) return fail(QString("无法写入 %1: %2").arg(path, file.errorString()));
    return true;
  }
  std::string why;
  // With RGB32 each pixel is one 32-bit word. The row stride is passed in words: for example,
  // width 101 gives 404 bytes per line, so a stride of 101.
  const auto* pixels = reinterpret_cast<const uint32_t*>(scaled.constBits());
  // encodeName converts the path to the local 8-bit file-name encoding before it becomes a
  // std::string.
  if (!WriteBmp16(QFile::encodeName(path).toStdString(), pixels, scaled.width(), scaled.height(),
                  static_cast<int>(scaled.bytesPerLine() / 4), &why))
    return fail(QString("保存图形失败: %1").arg(QString::fromStdString(why)));
  return true;
}

}  // namespace hx
