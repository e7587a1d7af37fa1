#pragma once
// Choosing instruments: one ("选择品种", F2) or an ordered list (the
// ticker's "设置品种", the self-selected block's "设置自选板块品种").
#include <QDialog>
#include <vector>

#include "marketdata/instrument_store.h"

class QComboBox;
class QLineEdit;
class QListWidget;

namespace hx {

// Instruments of one market (-1: all) whose code, name or initials contain
// `text` (case-insensitive for ASCII; names compared as GBK bytes), in store order.
std::vector<InstrumentInfo*> MatchInstruments(const InstrumentStore& store, int marketIndex, const std::string& text);

class InstrumentPicker : public QDialog {
  Q_OBJECT
 public:
  enum Mode { kSingle, kList };
  InstrumentPicker(const InstrumentStore& store, Mode mode, const QString& caption,
                   std::vector<InstrumentInfo*> initial = {}, QWidget* parent = nullptr);

  // kSingle: the chosen instrument (or none); kList: the list in its order.
  std::vector<InstrumentInfo*> chosen() const { return chosen_; }

  // For tests and the buttons.
  void SetFilter(int marketIndex, const QString& text);
  const std::vector<InstrumentInfo*>& candidates() const { return candidates_; }
  void AddCandidates(const std::vector<int>& rows);
  void RemoveChosen(const std::vector<int>& rows);
  void MoveChosen(int row, int delta);
  void accept() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RefillCandidates();
  void RefillChosen();
  void StepCandidate(int rows);
  int PageRows() const;

  const InstrumentStore& store_;
  Mode mode_;
  std::vector<InstrumentInfo*> candidates_;
  std::vector<InstrumentInfo*> chosen_;
  QComboBox* market_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QListWidget* left_ = nullptr;
  QListWidget* right_ = nullptr;
};

}  // namespace hx
