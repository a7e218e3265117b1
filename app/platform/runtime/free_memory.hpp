// Hands memory the program has freed back to the system.
//
// Each turn builds its model request from the whole conversation, so what a
// turn allocates and frees grows with the conversation. The allocator keeps
// freed memory for reuse, and each pool thread has an arena of its own, so
// every thread a turn ran on stays as large as the largest turn it ran: the
// program grew with every turn by many times what the conversation itself
// kept.
#pragma once

namespace doskel::app {

// Returns the free pages of every allocator arena to the system; what is in
// use stays where it is. Any thread.
void give_back_free_memory();

}  // namespace doskel::app
