// IIntValueReceiver: what a scroll bar or an integer spinner tells the nodes
// linked to its "value" output, and what a scroll bar itself answers so that
// another widget (or a document link) can drive it.
//
// Receivers are reached through the records of the sender's output: a
// document links them (the input must be typed with this interface), code
// adds them with add_value_listener as {null, 0, receiver} records. All
// values are 32-bit signed.
#pragma once

#include <cstdint>

#include "node/guid.h"
#include "node/node.h"

class IIntValueReceiver : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IIntValueReceiver)

  // The value moved (every drag step, every arrow click).
  virtual void value_changed(INode* sender, int32_t value) = 0;
  // The user let go: the value is final (button release, Enter).
  virtual void value_committed(INode* sender, int32_t value) = 0;
  virtual void range_changed(INode* sender, int32_t min, int32_t max) = 0;
  virtual void step_changed(INode* sender, int32_t step) = 0;

 protected:
  ~IIntValueReceiver() = default;
};
