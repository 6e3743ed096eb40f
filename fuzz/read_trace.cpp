/*
 * Appends events to one process-wide list, only between Start and Stop.
 */
#include "fuzz/read_trace.h"

namespace read_trace {
namespace {
bool recording = false;
std::vector<Event>& Events() {
  static std::vector<Event> events;
  return events;
}
}  // namespace

void Start() {
  Events().clear();
  recording = true;
}

std::vector<Event> Stop() {
  recording = false;
  // Returns a copy; the list keeps its events until the next Start.
  return Events();
}

void Record(const Event& event) {
  if (recording) Events().push_back(event);
}

}  // namespace read_trace
