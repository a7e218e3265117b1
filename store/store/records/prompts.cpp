/*
 * Binds both prompt records to the generic record reader and writer, which take key names, order
 * and presence rules from their Shapes.
 */
#include "store/store/records/prompts.hpp"

#include "store/store/records/record_json.hpp"

namespace doskel::store {

Result<PromptCost> read_prompt_cost(const ojson& v) { return read_record<PromptCost>(v); }
Result<PromptThread> read_prompt_thread(const ojson& v) { return read_record<PromptThread>(v); }

ojson to_json(const PromptCost& v) { return write_record(v); }
ojson to_json(const PromptThread& v) { return write_record(v); }

}  // namespace doskel::store
