/*
 * Answers what an approval needs to know about an operation by finding the row for the type the
 * variant holds and reading it there. Where a row has both a function and a fixed text for the
 * same thing, the function wins. Nothing is stored here; the lookups and the asker come from the
 * caller.
 */
#include "app/agent/tools/ops/approval_texts.hpp"

#include "app/agent/tools/ops/operation_row.hpp"
#include "app/agent/tools/sysop/fill.hpp"

namespace doskel::app::sysop {

bool never_asks(const SysOp& op, const Asker& asker) {
  return std::visit(
      [&](const auto& o) {
        const auto& row = tools::row_of(o);
        // A row without this function yields false, so its operation asks.
        return row.never_asks && row.never_asks(o, asker);
      },
      op);
}

std::string stored_file_label(std::int64_t id, const ApprovalLookups& lookups) {
  // A missing lookup and a file that is not found both fall through to the label with the bare id.
  if (lookups.vfile_get)
    if (auto file = lookups.vfile_get(id))
      return fill("{} ({}, {} bytes)", {file->name, file->mime, std::to_string(file->size)});
  return fill("stored file #{}", {std::to_string(id)});
}

std::string approval_title(const SysOp& op, const Asker&) {
  return std::visit(
      [](const auto& o) {
        const auto& row = tools::row_of(o);
        return row.title_of ? row.title_of(o) : std::string(row.title);
      },
      op);
}

std::string describe_sysop(const SysOp& op, const ApprovalLookups& lookups, const Asker& asker) {
  return std::visit(
      [&](const auto& o) {
        const auto& row = tools::row_of(o);
        return row.detail ? row.detail(o, lookups, asker) : std::string();
      },
      op);
}

std::string session_label(const SysOp& op, const ApprovalLookups& lookups, const Asker& asker) {
  return std::visit(
      [&](const auto& o) {
        const auto& row = tools::row_of(o);
        return row.session_label_of ? row.session_label_of(o, lookups, asker)
                                    : std::string(row.session_label);
      },
      op);
}

std::string session_key(const SysOp& op) {
  return std::visit(
      [](const auto& o) {
        const auto& row = tools::row_of(o);
        // Operations whose rows set neither a function nor a key share "folders", and so share one
        // session answer.
        if (row.session_key_of) return row.session_key_of(o);
        return row.session_key.empty() ? std::string("folders") : std::string(row.session_key);
      },
      op);
}

std::string scoped_session_key(const SysOp& op, const Asker& asker) {
  // The model's key has two parts, a page's three: origin, page and key, separated by newlines.
  if (!asker.is_page()) return "agent\n" + session_key(op);
  return fill("{}\n{}\n{}", {asker.origin, asker.page, session_key(op)});
}

}  // namespace doskel::app::sysop
