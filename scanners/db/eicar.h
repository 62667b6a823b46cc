// The EICAR anti-virus test string, put together at run time so that no
// source file holds it whole.
#pragma once
#include <string>

namespace kestrane {

inline std::string EicarString() {
  std::string s = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
  s += "EICAR-STANDARD-ANTIVIRUS-";
  s += "TEST-FILE!$H+H*";
  return s;
}

}  // namespace kestrane
