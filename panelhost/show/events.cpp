#include "show/events.h"

#include "module/host.h"
#include "show/session.h"

namespace live {

std::vector<key_event> recent_events;

void take_events() {
    for (const key_event &e : host.events) note("event " + events_text({ e }, true));
    recent_events.insert(recent_events.end(), host.events.begin(), host.events.end());
    if (recent_events.size() > 64) recent_events.erase(recent_events.begin(), recent_events.end() - 64);
    host.events.clear();
    // Nothing examines the calls and entries here: dropped, so that a long run stays small.
    host.calls.clear();
    host.entered.clear();
}

}  // namespace live
