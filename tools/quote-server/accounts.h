#pragma once
// The accounts file: UTF-8 text, one `user password` pair a line
// (whitespace-separated), `#` comment lines and blank lines ignored.
// Names and passwords are kept as GBK, the bytes the client sends.
#include <string>
#include <string_view>
#include <vector>

namespace hx::qs {

struct Account {
  std::string user, password;  // GBK
};

class Accounts {
 public:
  // False with a message naming the line when the text is not a valid list.
  bool Parse(std::string_view utf8, std::string& error);
  bool Load(const std::string& path, std::string& error);

  bool Check(std::string_view userGbk, std::string_view passwordGbk) const;
  const std::vector<Account>& list() const { return list_; }

 private:
  std::vector<Account> list_;
};

}  // namespace hx::qs
