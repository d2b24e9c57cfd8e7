// The command output of a button or a tool bar: its links go only to inputs
// typed IMessageReceiver, each link's data is a receiver, and a receiver
// may also be added with no node behind it.
#pragma once

#include <cstdint>

#include "gui/menu/message_receiver.h"
#include "node/ports.h"

// True when consumer's input takes commands; otherwise logs why not, the
// line opening with who ("A button").
bool takes_commands(const char* who, INode* consumer, uint32_t consumer_input);
// The first linked receiver, or null.
void* first_command_receiver(OutputLinkArray* links);
void add_command_receiver(OutputLinkArray* links, IMessageReceiver* receiver);
// Calls on_message (sender, command) on every receiver, in link order.
void send_command(OutputLinkArray* links, INode* sender, uint32_t command);
