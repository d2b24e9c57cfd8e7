// IMessageReceiver: what a menu tells when an item is chosen. The sender is
// the menu node, command the chosen element's command number. Receivers
// are plain objects (the application's file commands), not nodes: a menu
// keeps them as {null, 0, receiver} records of its "message" output.
#pragma once

#include <cstdint>

#include "node/guid.h"
#include "node/node.h"

class IMessageReceiver {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IMessageReceiver)

  virtual HRESULT on_message(INode* sender, uint32_t command) = 0;

 protected:
  ~IMessageReceiver() = default;
};
