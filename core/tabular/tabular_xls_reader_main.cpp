// The xls reader: an xls workbook's bytes on standard input, its tables (or
// the error) as frames on standard output, then exit status 0. Whatever
// FreeXL does wrong on a crafted file stays in this process, which holds
// nothing but that file; the program that started it bounds its memory and
// time before it sends the first byte.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/tabular/tabular_read.hpp"

namespace {

bool write_all(int fd, std::string_view out) {
  while (!out.empty()) {
    const ssize_t n = ::write(fd, out.data(), out.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.remove_prefix(std::size_t(n));
  }
  return true;
}

int answer(const doskel::Result<std::vector<doskel::tabular::TabularTable>>& read) {
  return write_all(1, doskel::tabular::detail::xls_answer_frames(read)) ? 0 : 1;
}

// What the tests make the reader do in place of reading: end on a fault,
// claim more memory than its limit allows, spin on the processor, or
// answer bytes that are no answer.
void act_for_tests(std::string_view what) {
  if (what == "abort") std::abort();
  if (what == "allocate") {
    // Claimed, not touched: the limit is on address space. The empty
    // assembly keeps the compiler from dropping the claim.
    void* block = std::malloc(std::size_t(1) << 31);
    if (!block) std::abort();
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
  }
  if (what == "spin") {
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
  }
  if (what == "garbage") {
    write_all(1, "DXLSS\xff\xff\xff\xff");
    std::_Exit(0);
  }
}

}  // namespace

int main() {
  using doskel::fail;
  // Straight into a memory file, which FreeXL opens by its name: the
  // workbook is held once.
  const int fd = ::memfd_create("doskel-xls", MFD_CLOEXEC);
  if (fd < 0) return answer(fail("The Excel file could not be read: no memory file could be made"));
  std::uint64_t total = 0;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return answer(fail("The Excel file could not be read: its bytes did not arrive"));
    if (n == 0) break;
    total += std::uint64_t(n);
    if (total > doskel::tabular::detail::kMaxFileBytes)
      return answer(
          fail(doskel::Error(doskel::tabular::detail::kWorkbookTooLarge, doskel::ErrorKind::Refused)));
    if (!write_all(fd, std::string_view(chunk, std::size_t(n))))
      return answer(fail("The Excel file could not be read: the bytes could not be handed to the reader"));
  }
  if (const char* test = std::getenv("BRISEL_TEST_XLS_READER")) act_for_tests(test);
  const auto read = doskel::tabular::detail::decode_xls_file(fd);
  const int code = answer(read);
  // FreeXL's leaks and whatever a crafted file left behind go with the
  // process.
  std::_Exit(code);
}
