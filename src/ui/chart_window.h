#pragma once
// The K-line window of one instrument: a ChartView painted through a
// back-buffer, its indicator panes, the data requests for the shown period,
// live reloads, the view's keys and its context menu.
#include <QImage>
#include <QString>
#include <QWidget>
#include <memory>

#include "chart/chart_view.h"
#include "ui/terminal.h"

class QMenu;

namespace hx {

class ChartPanes;
class ChartWindowObserver;
class StoreFormulaEnvironment;

class ChartWindow : public QWidget {
  Q_OBJECT
 public:
  // period 0: the one of the settings.
  ChartWindow(Terminal& terminal, InstrumentInfo& instrument, int period = 0, QWidget* parent = nullptr);
  ~ChartWindow() override;

  InstrumentInfo& instrument() const { return instrument_; }
  int period() const { return state_.period; }
  int paneCount() const { return state_.paneCount; }
  ChartView& view() { return *view_; }
  const ChartView& view() const { return *view_; }
  // Indicator panes attached; false when the window shows bars only.
  bool hasIndicators() const;
  // The message the pane builder raised (missing default formula), if any.
  const QString& paneMessage() const { return paneMessage_; }

  void SetPeriod(int period);
  // F5: intraday and back to the last K-line period.
  void TogglePeriod();
  void NextPeriod(int step);  // F8 / F7 through 3..14
  void SetPaneCount(int count);
  void SetMainChartType(MainChartType type);
  void SetCoordinateMode(int mode);
  // The series again from the store (a notification, or the period changed).
  void Reload();
  // Asks the connection for quotes and the history the period is built from.
  void RequestData();

  // The view's keys; false when the key is not the view's.
  bool HandleKey(int key);
  // The view's context menu; the caller owns it.
  std::unique_ptr<QMenu> CreateContextMenu();
  // The view as painted, at the widget's size.
  QImage RenderImage();

 signals:
  void periodChanged(int period);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void BuildView();
  void LayoutIfNeeded();
  void UpdateTitle();
  void SaveSettings();

  Terminal& terminal_;
  InstrumentInfo& instrument_;
  ChartViewState state_;  // what the user chose: period, pane count, formulas
  int lastKLinePeriod_ = kPeriodDay;
  MainChartType chartType_ = MainChartType::kCandle;
  int coordinateMode_ = 0;
  std::unique_ptr<StoreFormulaEnvironment> environment_;
  std::unique_ptr<ChartPanes> panes_;
  std::unique_ptr<ChartView> view_;
  std::unique_ptr<ChartWindowObserver> observer_;
  QString paneMessage_;
  bool messageShown_ = false;
  QImage buffer_;
  QSize laidOut_;
  bool dirty_ = true;
};

}  // namespace hx
