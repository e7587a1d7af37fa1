#pragma once
// Conditions and records kept across runs in the user directory.
// File: the 8 bytes "HXALERTS", int32 file version 1, then CAlert's stored
// form, and nothing after it.
#include <string>
#include <string_view>

namespace hx {

class CAlert;

inline constexpr const char* kAlertFileName = "Alerts.dat";

struct AlertFileLoad {
  bool damaged = false;
  std::string message;  // UTF-8, for a message box; empty when all went well
};

// Reads the file into `alert` (its formulas and instruments still to be
// resolved). A missing file leaves it empty. A damaged one leaves it empty,
// is moved aside to "<path>.damaged" (never over an earlier copy) and is
// reported. Call before Start.
AlertFileLoad LoadAlertFile(const std::string& path, CAlert& alert);
// Replaces the file in one rename; false when it could not be written.
bool SaveAlertFile(const std::string& path, const CAlert& alert);

// The file image, and its reading (false when damaged); for tests and tools.
std::string EncodeAlertFile(const CAlert& alert);
bool DecodeAlertFile(std::string_view bytes, CAlert& alert);

}  // namespace hx
