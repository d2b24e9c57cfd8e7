/*
 * Routes the command output of a button or tool bar. takes_commands admits only consumer inputs
 * typed IMessageReceiver and logs each refusal. add_command_receiver appends records with no node
 * behind them. first_command_receiver answers get_output, and send_command calls on_message on a
 * snapshot of every receiver.
 */
#include "gui/widgets/command_links.h"

#include <vector>

#include "node/util/log.h"

bool takes_commands(const char* who, INode* consumer, uint32_t consumer_input) {
  PortHandle port = input_port(consumer, consumer_input);
  const AttributeDescriptor* record = port ? port->get_descriptor() : nullptr;
  if (record && is_equal_guid(record->type, IMessageReceiver::iid())) return true;
  log_line() << who << "'s commands go only to inputs of type IMessageReceiver; input " << consumer_input << " of "
             << (consumer ? consumer->get_class_name() : "(null)") << " is not one.";
  return false;
}

void* first_command_receiver(OutputLinkArray* links) {
  // Only the front record counts; a null or empty array gives null.
  return links && !links->empty() ? links->front().consumer_data : nullptr;
}

void add_command_receiver(OutputLinkArray* links, IMessageReceiver* receiver) {
  if (!receiver || !links) return;
  // No node stands behind a receiver: disconnecting never treats it as one.
  links->push_back(OutputLink{nullptr, 0, receiver});
}

void send_command(OutputLinkArray* links, INode* sender, uint32_t command) {
  if (!links) return;
  // Receivers may add or remove records while they are told.
  std::vector<IMessageReceiver*> receivers;
  // Records with null data are skipped, so only real receivers are called.
  for (const OutputLink& record : *links)
    if (record.consumer_data) receivers.push_back(static_cast<IMessageReceiver*>(record.consumer_data));
  for (IMessageReceiver* receiver : receivers) receiver->on_message(sender, command);
}
