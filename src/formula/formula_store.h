#pragma once
// All formulas of the application, grouped by kind and sorted by name, with
// the two formula files and the list of commonly used formulas.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "formula/formula_objects.h"

namespace hx {

class ValueStore;

extern const char* const kFormulaSystemFile;  // "Formula.sys"
extern const char* const kFormulaUserFile;    // "Formula.usr"
extern const char* const kHostFormulaValue;   // "HostFormula"
extern const char* const kInitialCommonList;  // "0,DMI;0,KDJ;0,MACD;0,OBV;0,RSI;"
extern const char* const kFormulaFileError;   // "文件操作时出现以下错误:\n文件名称: %s\n错误信息: "

constexpr int32_t kFormulaFileTag = -6;
constexpr int32_t kFormulaFileVersion = 1000;

class FormulaStore {
 public:
  FormulaStore();
  FormulaStore(const FormulaStore&) = delete;
  FormulaStore& operator=(const FormulaStore&) = delete;

  // Directories end in '/'. "Formula.sys" lives in the system one,
  // "Formula.usr" in the user one.
  void SetDirectories(std::string systemDir, std::string userDir);
  // Receives the file error messages (UTF-8) meant for a message box.
  void SetMessageSink(std::function<void(const std::string&)> sink) { messageSink_ = std::move(sink); }
  // Receives the common-formula list text whenever it must be written to
  // the user settings.
  void SetCommonListWriter(std::function<void(const std::string&)> writer) { commonWriter_ = std::move(writer); }
  // Convenience: the list text goes to `settings` as "HostFormula".
  void BindSettings(ValueStore* settings);

  // Formulas read (0 when the file is missing, not a formula file or
  // damaged). All-or-nothing: a damaged file adds nothing, keeps what the
  // store held and is reported; it is set aside before a later save.
  int32_t Load(const std::string& path);
  // The same on bytes already read; `fileName` appears in the message.
  int32_t LoadBytes(std::string_view bytes, const std::string& fileName);

  // The file image of the system (systemFlag != 0) or user formulas; null
  // when a formula cannot be stored (too much code, bad counts).
  std::optional<std::string> EncodeFile(bool system, int32_t* written = nullptr) const;
  // Number written, or -1 when nothing could be written.
  int32_t Save(bool system);
  // True when the file would not be written as it was last read at start-up
  // or written: a formula added, removed, renamed or edited in place, a
  // damaged file to be set aside, or no file read yet.
  bool Changed(bool system) const;
  // Save only when Changed, so that an unchanged file keeps its bytes and
  // its time; false when a needed write failed.
  bool SaveIfChanged(bool system);

  // Exact name; null for a kind outside 0..3.
  CFormula* Find(std::string_view name, int32_t kind) const;
  // Before the first formula whose name sorts after the new one (byte-wise).
  // With `replace` an existing formula of that name takes the new one's
  // fields and is returned. Null (and nothing stored) for a kind outside
  // 0..3 or one that does not match the formula's class.
  CFormula* Insert(std::unique_ptr<CFormula> formula, int32_t kind, bool replace);
  // Destroys the formula; it also leaves the common indicators.
  bool Remove(const CFormula* formula);

  void SetCommon(CFormula* formula, bool on);
  const std::string& CommonListText() const { return commonText_; }
  // Takes a list text and marks the formulas it names.
  void ApplyCommonListText(std::string text);
  const std::vector<CIndicator*>& CommonIndicators() const { return commonIndicators_; }

  // "Formula.sys" (false when it gave no formula), "Formula.usr", then the
  // common list from `hostFormula`; when absent the initial list is used and
  // handed to the list writer.
  bool StartupLoad(const std::optional<std::string>& hostFormula);
  // Same, with the list text read from the bound settings.
  bool StartupLoad();

  const CFormulaType& Group(int32_t kind) const { return groups_.at(static_cast<size_t>(kind)); }
  int32_t TotalCount() const { return totalCount_; }
  const std::string& LastError() const { return lastError_; }
  // Paths whose load found them damaged; saving to them sets them aside.
  const std::set<std::string>& DamagedFiles() const { return damaged_; }
  std::string FilePath(bool system) const;
  // False until SetDirectories named both: without them there is no file to write.
  bool HasDirectories() const { return !systemDir_.empty() && !userDir_.empty(); }

 private:
  void Report(const std::string& fileName, const std::string& reason);
  void WriteCommonList();
  void ForgetCommon(const CFormula* formula);

  std::array<CFormulaType, kFormulaKindCount> groups_;
  int32_t totalCount_ = 0;
  std::string commonText_;
  std::vector<CIndicator*> commonIndicators_;
  std::string systemDir_, userDir_;
  std::set<std::string> damaged_;
  // What each file holds (index 1: system) as this store would encode it;
  // none until start-up has read the files or a save has written one.
  std::array<std::optional<std::string>, 2> fileImages_;
  std::string lastError_;
  ValueStore* settings_ = nullptr;
  std::function<void(const std::string&)> messageSink_;
  std::function<void(const std::string&)> commonWriter_;
};

// The edit gate in front of the formula editor; the hooks are the dialogs.
struct FormulaEditHooks {
  std::function<bool(const std::string&)> askYesNo;
  std::function<void(const std::string&)> show;
  // Nothing when the user cancels.
  std::function<std::optional<std::string>(const std::string&)> askPassword;
  // Opens the editor with the password preset; true on OK.
  std::function<bool(CFormula&, const std::string& password)> openEditor;
};
extern const char* const kEditSystemWarning;     // "系统指标, 建议不要随便改动算法!\n是否继续?"
extern const char* const kEditFullyEncrypted;    // "完全加密公式，不允许修改"
extern const char* const kEditPasswordPrompt;    // "公式被加密,请输入密码"
extern const char* const kEditPasswordWrong;     // "密码不正确，不允许修改"
// True when the user saved the formula in the editor.
bool EditFormula(CFormula& formula, bool warn, const FormulaEditHooks& hooks);

}  // namespace hx
