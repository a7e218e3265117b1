// What the PDF library (libdoskel-pdf.so) and the program that loads it
// agree on: one C function, so no C++ type crosses between them.
#pragma once

#include <cstddef>

inline constexpr const char* kPdfLibraryName = "libdoskel-pdf.so";
inline constexpr const char* kPdfTextSymbol = "doskel_pdf_text";

// Receives the text of every page, pages parted by a blank line, once.
using doskel_pdf_sink = void (*)(void* context, const char* text, std::size_t size);
// Answers 0 when the text went to `sink`, anything else for a file that
// cannot be opened, is locked or is damaged.
using doskel_pdf_text_fn = int (*)(const char* data, std::size_t size, doskel_pdf_sink sink, void* context);
