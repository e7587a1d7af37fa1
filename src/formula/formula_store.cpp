/*
 * Keeps every formula in four groups, one per kind, each sorted by name, and moves them between
 * memory and the system and user formula files. Load parses a whole file into a side list and
 * inserts only when every record parsed, so a damaged file changes nothing and is marked to be set
 * aside by the next Save. Save encodes the formulas whose system flag matches, writes the file
 * atomically and keeps the image that Changed compares with a fresh encoding. The common list
 * lives in three places at once: the "kind,name;" text, each formula's inCommonList flag and the
 * indicator pointer list, which SetCommon, ApplyCommonListText and Remove keep in step.
 */
#include "formula/formula_store.h"

#include <algorithm>

#include "base/archive.h"
#include "base/file_util.h"
#include "base/value_store.h"

namespace hx {

const char* const kFormulaSystemFile = "Formula.sys";
const char* const kFormulaUserFile = "Formula.usr";
const char* const kHostFormulaValue = "HostFormula";
// Entries are "kind,name;" with a one-digit kind; names are resolved only when ApplyCommonListText
// runs, and an entry naming no loaded formula marks nothing but stays in the text.
const char* const kInitialCommonList = "0,DMI;0,KDJ;0,MACD;0,OBV;0,RSI;";
const char* const kFormulaFileError = "文件操作时出现以下错误:\n文件名称: %s\n错误信息: ";
const char* const kEditSystemWarning = "系统指标, 建议不要随便改动算法!\n是否继续?";
const char* const kEditFullyEncrypted = "完全加密公式，不允许修改";
const char* const kEditPasswordPrompt = "公式被加密,请输入密码";
const char* const kEditPasswordWrong = "密码不正确，不允许修改";

namespace {

constexpr uint16_t kEndOfRecords = 0xFFFF;
// Kinds 0..100 are read as records and anything above ends the list, so kEndOfRecords stops it;
// kinds 4..100 have no class, so a file holding one is rejected whole as of unknown kind.
constexpr uint16_t kLastReservedKind = 100;

const char* const kReasonDamaged = "文件已损坏或不完整";
const char* const kReasonUnknownKind = "文件含有未知的公式类别";
const char* const kReasonUnreadable = "无法读取文件";
const char* const kReasonNotFormulaFile = "不是公式文件";

bool ValidKind(int32_t kind) { return kind >= 0 && kind < kFormulaKindCount; }

// A group holds only its own class, so that assign and the class record fit.
bool FitsGroup(const CFormula& f, int32_t kind) {
  if (!ValidKind(kind) || f.kind != kind) return false;
  // The class name comes from a freshly made formula of that kind, so a CExploration whose kind
  // field was set to 0 is refused: "CExploration" differs from "CIndicator".
  return std::string_view(CreateFormula(kind)->ClassName()) == f.ClassName();
}

// Kind 0 with name "KDJ" gives "0,KDJ;", the exact text SetCommon searches for and
// ApplyCommonListText parses.
std::string CommonEntry(const CFormula& f) { return std::to_string(f.kind) + "," + f.name + ";"; }

// Entries of a list text, each without its ';'.
std::vector<std::string_view> SplitEntries(std::string_view text) {
  // Empty text gives no entries, a last entry without ';' is still returned, and "a;;b" splits
  // into "a", "" and "b".
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

FormulaStore::FormulaStore() : commonText_(kInitialCommonList) {
  for (int32_t k = 0; k < kFormulaKindCount; ++k) groups_[static_cast<size_t>(k)] = CFormulaType(k);
}

void FormulaStore::SetDirectories(std::string systemDir, std::string userDir) {
  systemDir_ = std::move(systemDir);
  userDir_ = std::move(userDir);
}

// Replaces any writer set through SetCommonListWriter; a null pointer clears both, so
// StartupLoad() then finds no stored list.
void FormulaStore::BindSettings(ValueStore* settings) {
  settings_ = settings;
  if (!settings) {
    commonWriter_ = nullptr;
    return;
  }
  commonWriter_ = [settings](const std::string& text) { settings->Set(kHostFormulaValue, text); };
}

std::string FormulaStore::FilePath(bool system) const {
  // Plain concatenation, so each directory must end in '/'; an empty directory yields the bare
  // file name.
  return system ? systemDir_ + kFormulaSystemFile : userDir_ + kFormulaUserFile;
}

void FormulaStore::Report(const std::string& fileName, const std::string& reason) {
  std::string head = kFormulaFileError;
  head.replace(head.find("%s"), 2, fileName);
  lastError_ = head + reason;
  if (messageSink_) messageSink_(lastError_);
}

int32_t FormulaStore::Load(const std::string& path) {
  std::string bytes;
  switch (ReadWholeFile(path, bytes)) {
    // A missing file, such as no user file yet, is normal: nothing is reported and the path is not
    // marked damaged.
    case ReadResult::kNotFound: return 0;
    case ReadResult::kError:
      // Kept aside on the next save: it may well hold the user's formulas.
      damaged_.insert(path);
      Report(path, kReasonUnreadable);
      return 0;
    case ReadResult::kOk: break;
  }
  int32_t n = LoadBytes(bytes, path);
  // LoadBytes clears lastError_ first, so an error left here is this file's; a valid file with no
  // records returns 0 with no error and is not marked.
  if (n == 0 && !lastError_.empty()) damaged_.insert(path);
  return n;
}

int32_t FormulaStore::LoadBytes(std::string_view bytes, const std::string& fileName) {
  lastError_.clear();
  ArchiveReader ar(bytes);
  int32_t tag = ar.I32();
  ar.I32();  // version
  if (!ar.ok()) {
    Report(fileName, kReasonDamaged);
    return 0;
  }
  if (tag != kFormulaFileTag) {
    // Not ours; still never overwritten blindly, and said so: it may be the
    // user's formulas under a damaged first word.
    damaged_.insert(fileName);
    Report(fileName, kReasonNotFormulaFile);
    return 0;
  }
  ar.I32();  // count at writing time; the records themselves decide

  // Read everything first: a damaged file must leave the store as it was.
  std::vector<std::unique_ptr<CFormula>> read;
  const char* failure = nullptr;
  for (;;) {
    // Each record is a u16 kind then the class record; a file that ends right after its last
    // record, without the end marker, fails this read and is rejected as damaged.
    uint16_t kind = ar.U16();
    if (!ar.ok()) {
      failure = kReasonDamaged;
      break;
    }
    if (kind > kLastReservedKind) break;  // the end marker among them
    std::unique_ptr<CFormula> f = CreateFormula(kind);
    if (!f) {
      // Its size is not recorded, so nothing after it can be trusted.
      failure = kReasonUnknownKind;
      break;
    }
    f->Serialize(ar);
    if (!ar.ok()) {
      failure = kReasonDamaged;
      break;
    }
    read.push_back(std::move(f));
  }
  // The formulas parsed so far are discarded with `read`, so the store keeps exactly what it held.
  if (failure) {
    Report(fileName, failure);
    return 0;
  }
  // Inserted without replace: a name already present, for instance from the system file, is kept
  // twice, the new one after the old.
  for (auto& f : read) {
    int32_t kind = f->kind;
    Insert(std::move(f), kind, false);
  }
  return static_cast<int32_t>(read.size());
}

std::optional<std::string> FormulaStore::EncodeFile(bool system, int32_t* written) const {
  ArchiveWriter ar;
  ar.I32(kFormulaFileTag);
  ar.I32(kFormulaFileVersion);
  // The header count is totalCount_, the formulas of both files, while only one file's formulas
  // follow; LoadBytes skips it.
  ar.I32(totalCount_);
  int32_t n = 0;
  // Groups go in kind order, each in name order, so the same formulas always encode to the same
  // bytes, which Changed relies on.
  for (const CFormulaType& group : groups_) {
    for (size_t i = 0; i < group.GetSize(); ++i) {
      const CFormula* f = group.Formula(i);
      if (!f || f->IsSystem() != system) continue;
      ar.U16(static_cast<uint16_t>(group.kind));
      if (!f->Serialize(ar)) return std::nullopt;
      ++n;
    }
  }
  ar.U16(kEndOfRecords);
  if (written) *written = n;
  return std::move(ar.data());
}

int32_t FormulaStore::Save(bool system) {
  // A store whose directories were never set has no file of its own: writing
  // would put one wherever the program happens to run.
  if ((system ? systemDir_ : userDir_).empty()) return -1;
  int32_t n = 0;
  std::optional<std::string> image = EncodeFile(system, &n);
  std::string path = FilePath(system);
  if (!image) {
    Report(path, "公式过大，无法保存");
    return -1;
  }
  if (damaged_.count(path)) {
    // The damaged file is moved away before the overwrite; when that fails nothing is written, so
    // the unreadable bytes survive.
    if (!SetAsideDamaged(path)) {
      Report(path, "损坏的文件无法移开，未覆盖");
      return -1;
    }
    damaged_.erase(path);
  }
  if (!WriteFileAtomic(path, *image)) {
    Report(path, "无法写入文件");
    return -1;
  }
  // The image is kept only after a successful write, so Changed stays true after a failure.
  fileImages_[system ? 1 : 0] = std::move(*image);
  return n;
}

bool FormulaStore::Changed(bool system) const {
  const std::optional<std::string>& held = fileImages_[system ? 1 : 0];
  // No image yet (before StartupLoad or a first Save) or a damaged file at the path always counts
  // as changed.
  if (!held || damaged_.count(FilePath(system))) return true;
  const std::optional<std::string> image = EncodeFile(system);
  return !image || *image != *held;
}

bool FormulaStore::SaveIfChanged(bool system) { return !Changed(system) || Save(system) >= 0; }

CFormula* FormulaStore::Find(std::string_view name, int32_t kind) const {
  if (!ValidKind(kind)) return nullptr;
  const CFormulaType& group = groups_[static_cast<size_t>(kind)];
  for (size_t i = 0; i < group.GetSize(); ++i) {
    CFormula* f = group.Formula(i);
    if (f && f->name == name) return f;
  }
  return nullptr;
}

CFormula* FormulaStore::Insert(std::unique_ptr<CFormula> formula, int32_t kind, bool replace) {
  if (!formula || !FitsGroup(*formula, kind)) return nullptr;
  if (replace) {
    // The existing object keeps its place and its common-list mark; the passed formula is
    // destroyed on return and totalCount_ does not change.
    if (CFormula* existing = Find(formula->name, kind)) {
      return existing->Assign(*formula) ? existing : nullptr;
    }
  }
  CFormulaType& group = groups_[static_cast<size_t>(kind)];
  size_t pos = 0;
  // std::string compares as unsigned bytes: the multibyte order of GBK.
  while (pos < group.GetSize() && group.Formula(pos)->name.compare(formula->name) <= 0) ++pos;
  CFormula* raw = formula.get();
  group.InsertAt(pos, std::move(formula));
  ++totalCount_;
  return raw;
}

void FormulaStore::ForgetCommon(const CFormula* formula) {
  std::erase_if(commonIndicators_, [formula](const CIndicator* i) { return i == formula; });
}

bool FormulaStore::Remove(const CFormula* formula) {
  if (!formula) return false;
  for (CFormulaType& group : groups_) {
    int64_t i = group.Find(formula);
    if (i < 0) continue;
    // The pointer list is cleaned before RemoveAt destroys the object, so CommonIndicators never
    // holds it.
    ForgetCommon(formula);
    group.RemoveAt(static_cast<size_t>(i));
    --totalCount_;
    return true;
  }
  return false;
}

void FormulaStore::WriteCommonList() {
  if (commonWriter_) commonWriter_(commonText_);
}

void FormulaStore::SetCommon(CFormula* formula, bool on) {
  // Asking for the state it already has does nothing, so an entry is never appended twice and
  // nothing is written.
  if (!formula || formula->inCommonList == on) return;
  std::string entry = CommonEntry(*formula);
  if (on) {
    commonText_ += entry;
    if (auto* ind = dynamic_cast<CIndicator*>(formula)) commonIndicators_.push_back(ind);
  } else {
    // Only a whole entry counts: "0,KDJ;" must not match inside "0,XKDJ;".
    for (size_t pos = 0; pos < commonText_.size();) {
      // pos takes only entry starts, 0 and one past each ';': removing "0,KDJ;" from
      // "0,XKDJ;0,KDJ;" fails at 0, jumps to 7 and erases there.
      if (commonText_.compare(pos, entry.size(), entry) == 0) {
        commonText_.erase(pos, entry.size());
        break;
      }
      size_t next = commonText_.find(';', pos);
      if (next == std::string::npos) break;
      pos = next + 1;
    }
    ForgetCommon(formula);
  }
  formula->inCommonList = on;
  WriteCommonList();
}

void FormulaStore::ApplyCommonListText(std::string text) {
  for (const CFormulaType& group : groups_) {
    for (size_t i = 0; i < group.GetSize(); ++i) group.Formula(i)->inCommonList = false;
  }
  commonIndicators_.clear();
  commonText_ = std::move(text);
  for (std::string_view entry : SplitEntries(commonText_)) {
    size_t comma = entry.find(',');
    // Only one digit then a comma is taken, e.g. "0,KDJ"; "10,X" or "KDJ" are skipped, and a digit
    // above 3 finds nothing in Find.
    if (comma != 1 || entry[0] < '0' || entry[0] > '9') continue;
    CFormula* f = Find(entry.substr(comma + 1), entry[0] - '0');
    if (!f || f->inCommonList) continue;
    f->inCommonList = true;
    if (auto* ind = dynamic_cast<CIndicator*>(f)) commonIndicators_.push_back(ind);
  }
}

bool FormulaStore::StartupLoad(const std::optional<std::string>& hostFormula) {
  if (Load(FilePath(true)) == 0) return false;
  Load(FilePath(false));
  // A missing user file holds no formulas, which is what it would get.
  for (bool system : {false, true}) fileImages_[system ? 1 : 0] = EncodeFile(system);
  if (hostFormula) {
    std::string text = *hostFormula;
    while (!text.empty() && text.back() == '\0') text.pop_back();  // a stored terminator
    ApplyCommonListText(std::move(text));
  } else {
    // Only an absent value falls back here; a stored empty text gives an empty list and is not
    // written back.
    ApplyCommonListText(kInitialCommonList);
    WriteCommonList();
  }
  return true;
}

bool FormulaStore::StartupLoad() {
  std::optional<std::string> value;
  if (settings_) value = settings_->Get(kHostFormulaValue);
  return StartupLoad(value);
}

bool EditFormula(CFormula& formula, bool warn, const FormulaEditHooks& hooks) {
  // With warn, a system formula needs a yes; a missing askYesNo hook counts as no.
  if (warn && formula.IsSystem() && !(hooks.askYesNo && hooks.askYesNo(kEditSystemWarning))) return false;
  if (formula.IsFullyEncrypted()) {
    if (hooks.show) hooks.show(kEditFullyEncrypted);
    return false;
  }
  std::string password;
  if (formula.HasPassword()) {
    std::optional<std::string> entered = hooks.askPassword ? hooks.askPassword(kEditPasswordPrompt) : std::nullopt;
    if (!entered) return false;
    if (!formula.CheckPassword(*entered)) {
      if (hooks.show) hooks.show(kEditPasswordWrong);
      return false;
    }
    password = *entered;
  }
  return hooks.openEditor && hooks.openEditor(formula, password);
}

}  // namespace hx
