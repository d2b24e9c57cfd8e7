// IOwnBaseHook: a base port whose text resolves against a place the node
// names itself, not against the directory of the node's document.
//
// A document on this computer may list a gallery that a server serves: the
// names inside that gallery are the server's, and resolve against the
// gallery's URL (its "base" joined to that URL), which stays where it is
// when the document is saved into another folder. The XML writer, finding
// this hook with dynamic_cast on the node, writes such a port's text as it
// stands, where it would otherwise rewrite it for the new folder (which
// would turn a name under the URL into a folder of this computer).
#pragma once

#include <cstdint>

class IOwnBaseHook {
 public:
  // True when input i holds a base that resolves against a place of the
  // node's own, which a save into another folder does not move.
  virtual bool has_own_base(uint32_t input) = 0;

 protected:
  ~IOwnBaseHook() = default;
};
