// The libzip calls this program makes, answered by the system's libzip
// opened on the first of them instead of at start: libzip brings OpenSSL's
// libcrypto, over a megabyte that a start never uses. The program links
// these definitions in place of libzip; callers keep libzip's header.
//
// Should the library not open, opening or making anything answers none and
// the rest answer libzip's failure values, with a text that says so, and
// the reason is logged once.
#include <zip.h>

#include <cstddef>

#include "base/on_demand_library.hpp"

namespace {

void* libzip() {
  static void* const handle = doskel::open_on_demand("libzip.so.4");
  return handle;
}

#define FORWARD_OR(name, failure) DOSKEL_FORWARD_OR(libzip(), name, failure)

constexpr const char* kNotLoaded = "libzip could not be loaded";

// What the calls that must answer an error record answer without libzip.
zip_error_t* not_loaded_error() {
  static zip_error_t error{ZIP_ER_INTERNAL, 0, nullptr};
  return &error;
}

// What opening or making answers without libzip, with the caller's record.
std::nullptr_t not_loaded(zip_error_t* error) {
  if (error) *error = *not_loaded_error();
  return nullptr;
}

std::nullptr_t not_loaded(int* error) {
  if (error) *error = ZIP_ER_INTERNAL;
  return nullptr;
}

}  // namespace

extern "C" {

int zip_close(zip_t* archive) {
  FORWARD_OR(zip_close, -1);
  return forward(archive);
}

void zip_discard(zip_t* archive) {
  FORWARD_OR(zip_discard, );
  forward(archive);
}

void zip_error_init(zip_error_t* error) {
  // Also without the library: callers read the record they made.
  *error = zip_error_t{ZIP_ER_OK, 0, nullptr};
  FORWARD_OR(zip_error_init, );
  forward(error);
}

void zip_error_fini(zip_error_t* error) {
  FORWARD_OR(zip_error_fini, );
  forward(error);
}

const char* zip_error_strerror(zip_error_t* error) {
  FORWARD_OR(zip_error_strerror, kNotLoaded);
  return forward(error);
}

const char* zip_strerror(zip_t* archive) {
  FORWARD_OR(zip_strerror, kNotLoaded);
  return forward(archive);
}

zip_error_t* zip_get_error(zip_t* archive) {
  FORWARD_OR(zip_get_error, not_loaded_error());
  return forward(archive);
}

zip_error_t* zip_file_get_error(zip_file_t* file) {
  FORWARD_OR(zip_file_get_error, not_loaded_error());
  return forward(file);
}

zip_error_t* zip_source_error(zip_source_t* source) {
  FORWARD_OR(zip_source_error, not_loaded_error());
  return forward(source);
}

zip_t* zip_fdopen(int fd, int flags, int* error) {
  FORWARD_OR(zip_fdopen, not_loaded(error));
  return forward(fd, flags, error);
}

zip_t* zip_open_from_source(zip_source_t* source, int flags, zip_error_t* error) {
  FORWARD_OR(zip_open_from_source, not_loaded(error));
  return forward(source, flags, error);
}

zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
  FORWARD_OR(zip_get_num_entries, -1);
  return forward(archive, flags);
}

const char* zip_get_name(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  FORWARD_OR(zip_get_name, nullptr);
  return forward(archive, index, flags);
}

zip_int64_t zip_name_locate(zip_t* archive, const char* name, zip_flags_t flags) {
  FORWARD_OR(zip_name_locate, -1);
  return forward(archive, name, flags);
}

void zip_stat_init(zip_stat_t* stat) {
  FORWARD_OR(zip_stat_init, );
  forward(stat);
}

int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat) {
  FORWARD_OR(zip_stat_index, -1);
  return forward(archive, index, flags, stat);
}

zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  FORWARD_OR(zip_fopen_index, nullptr);
  return forward(archive, index, flags);
}

zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t length) {
  FORWARD_OR(zip_fread, -1);
  return forward(file, buffer, length);
}

int zip_fclose(zip_file_t* file) {
  FORWARD_OR(zip_fclose, -1);
  return forward(file);
}

int zip_file_get_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags,
                                     zip_uint8_t* system, zip_uint32_t* attributes) {
  FORWARD_OR(zip_file_get_external_attributes, -1);
  return forward(archive, index, flags, system, attributes);
}

int zip_file_set_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags,
                                     zip_uint8_t system, zip_uint32_t attributes) {
  FORWARD_OR(zip_file_set_external_attributes, -1);
  return forward(archive, index, flags, system, attributes);
}

int zip_file_set_dostime(zip_t* archive, zip_uint64_t index, zip_uint16_t time, zip_uint16_t date,
                         zip_flags_t flags) {
  FORWARD_OR(zip_file_set_dostime, -1);
  return forward(archive, index, time, date, flags);
}

zip_int64_t zip_file_add(zip_t* archive, const char* name, zip_source_t* source, zip_flags_t flags) {
  FORWARD_OR(zip_file_add, -1);
  return forward(archive, name, source, flags);
}

int zip_set_file_compression(zip_t* archive, zip_uint64_t index, zip_int32_t method, zip_uint32_t level) {
  FORWARD_OR(zip_set_file_compression, -1);
  return forward(archive, index, method, level);
}

zip_source_t* zip_source_buffer(zip_t* archive, const void* data, zip_uint64_t length, int free_when_done) {
  FORWARD_OR(zip_source_buffer, nullptr);
  return forward(archive, data, length, free_when_done);
}

zip_source_t* zip_source_buffer_create(const void* data, zip_uint64_t length, int free_when_done,
                                       zip_error_t* error) {
  FORWARD_OR(zip_source_buffer_create, not_loaded(error));
  return forward(data, length, free_when_done, error);
}

int zip_source_open(zip_source_t* source) {
  FORWARD_OR(zip_source_open, -1);
  return forward(source);
}

zip_int64_t zip_source_read(zip_source_t* source, void* buffer, zip_uint64_t length) {
  FORWARD_OR(zip_source_read, -1);
  return forward(source, buffer, length);
}

int zip_source_close(zip_source_t* source) {
  FORWARD_OR(zip_source_close, -1);
  return forward(source);
}

void zip_source_keep(zip_source_t* source) {
  FORWARD_OR(zip_source_keep, );
  forward(source);
}

void zip_source_free(zip_source_t* source) {
  FORWARD_OR(zip_source_free, );
  forward(source);
}

}  // extern "C"
