/*
 * Tracks the instrument whose basic-information file is shown. It loads that instrument's title
 * and GBK text, and builds the request that asks the server for a newer copy.
 */
#include "views/info_text.h"

#include <sys/stat.h>

#include "base/file_util.h"
#include "base/gbk.h"
#include "marketdata/realtime.h"

namespace hx {

InfoTextModel::Request InfoTextModel::Show(InstrumentInfo& inst) {
  inst_ = &inst;
  // The server sends the text only when it is newer than ours.
  Request req{inst.key, 0};
  const std::string path = InfoTextPath(store_, inst);
  struct stat st {};
  if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    req.fileTime = static_cast<int32_t>(st.st_mtime);
  Load();
  return req;
}

bool InfoTextModel::OnInfoText(const InstrumentInfo* inst) {
  // Load dereferences inst_, so it must only run after Show has set it. The null check also stops
  // a null event from matching the initial null inst_.
  if (!inst || inst != inst_) return false;
  Load();
  return true;
}

void InfoTextModel::Load() {
  // The title is rebuilt from the name on each load, so "不存在" never piles up over repeated loads.
  title_ = GbkToUtf8(inst_->Name()) + "-基本资料";
  const std::string path = InfoTextPath(store_, *inst_);
  std::string bytes;
  loaded_ = !path.empty() && ReadWholeFile(path, bytes) == ReadResult::kOk;
  if (loaded_)
    text_ = GbkToUtf8(bytes);
  else
    title_ += "不存在";
}

}  // namespace hx
