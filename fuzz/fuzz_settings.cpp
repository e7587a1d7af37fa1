// Arbitrary bytes as the per-user value file, as a settings value and as
// "Servers.ini": nothing may crash and the defaults must survive.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "app/registry_settings.h"
#include "base/file_util.h"
#include "base/ini_file.h"
#include "base/value_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);

  std::string key;
  std::map<std::string, std::string> values;
  hx::ValueStore::Decode(bytes, key, values);

  // The same bytes as every settings value at once.
  hx::ValueStore store("/nonexistent/settings", "k");
  for (const char* name : {"NumChart", "LastIndi", "InfoPanel", "Period", "ChartSplitPos", "Color", "Font", "Option",
                           "TradePath", "FieldCount", "Fields", "OptionFieldCount", "OptionFields", "TraceCount",
                           "TraceFields"})
    store.Set(name, bytes);
  hx::RegistrySettings settings;
  settings.ReadFrom(store);

  hx::IniFile ini;
  ini.Parse(bytes);
  ini.GetInt("HQ_SERVER", "Server_Num");
  ini.SetString("HQ_SERVER", "PWD", "");
  ini.Serialize();
  return 0;
}
