#pragma once
// Host events: a named event ("lan://clients") with a JSON payload, sent to the
// UI document. emit() may be called from any thread; events emitted in order
// from one thread arrive in that order.
#include <string>

#include "core/json.h"

namespace vl {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& name, const json& payload) = 0;
  // A payload whose member order is part of what it promises; sinks that
  // write text keep the order, the others take it as a plain value.
  virtual void emit_ordered(const std::string& name, const ordered_json& payload) { emit(name, json(payload)); }
};

// Drops everything; for tools and tests that do not care about events.
class NullEventSink final : public EventSink {
 public:
  void emit(const std::string&, const json&) override {}
};

}  // namespace vl
