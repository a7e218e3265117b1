#include "base/error.hpp"

#include <cstring>
#include <ostream>

namespace doskel {

namespace {

const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Failed:
      return "Failed";
    case ErrorKind::NoRows:
      return "NoRows";
    case ErrorKind::Cancelled:
      return "Cancelled";
    case ErrorKind::OutOfCredit:
      return "OutOfCredit";
    case ErrorKind::Refused:
      return "Refused";
    case ErrorKind::Io:
      return "Io";
    case ErrorKind::Corrupt:
      return "Corrupt";
  }
  return "?";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Error& error) {
  out << error.message;
  if (error.kind != ErrorKind::Failed) out << " (" << kind_name(error.kind) << ")";
  return out;
}

std::unexpected<Error> errno_fail(int error_number) { return fail(std::strerror(error_number)); }

}  // namespace doskel
