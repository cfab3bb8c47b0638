// Events, TPLs and simulated time: event creation with event groups, signalling,
// notifies queued and run by TPL, RaiseTPL/RestoreTPL, and Stall.
#include "EmulationInternals.h"

#include <algorithm>

namespace uefi {

namespace {

// Implements the event and TPL services over Emulation::State. CreateEventEx adds an Event record
// whose address is its handle. SignalEvent and signalEventGroup mark events through Mark,
// MarkGroup and Queue, and Dispatch then runs the queued notifies whose TPL is above the current
// one. RaiseTPL and RestoreTPL move e.tpl_ and report misuse through UsageError instead of
// returning an error, and RestoreTPL dispatches the notifies that lowering the TPL unblocks.
// Closed events keep their records with `closed` set, so FindEvent refuses their handles, and
// closing one takes it off the queue.
std::string TplText(EFI_TPL tpl) { return std::to_string(tpl); }

using Event = Emulation::Impl::Event;

// Queues the event's notify, or sets the signal state of an event without one.
void Queue(std::vector<Event *> &pending, Event *event) {
  // Only notify-signal events are queued. The pending flag keeps a second signal from queueing the
  // event twice before its notify runs, so two signals give one run. Other events only get their
  // signal state set.
  if ((event->type & EVT_NOTIFY_SIGNAL) != 0) {
    if (!event->pending) {
      event->pending = true;
      pending.push_back(event);
    }
  } else {
    event->signaled = true;
  }
}

}  // namespace

Emulation::Impl::Event *Emulation::Impl::FindEvent(Emulation &e, const void *handle) {
  auto it = e.state_->eventByHandle.find(handle);
  // A closed event is still in the map but is treated like an unknown handle.
  return it == e.state_->eventByHandle.end() || it->second->closed ? nullptr : it->second;
}

// Highest TPL first, in signal order within a TPL, each at its own TPL. A notify
// that signals an event above its TPL sees that one run at once (nested); others
// wait for this loop.
void Emulation::Impl::Dispatch(Emulation &e) {
  auto &pending = e.state_->pending;
  for (;;) {
    // at == pending.size() means nothing has been chosen yet. The strict > keeps the
    // earliest-signalled event among equal TPLs. With tpl_ 4 and pending [A at 8, B at 16, C at
    // 16], the order is B, C, A.
    size_t at = pending.size();
    for (size_t i = 0; i < pending.size(); i++) {
      if (pending[i]->notifyTpl > e.tpl_ && (at == pending.size() || pending[i]->notifyTpl > pending[at]->notifyTpl)) {
        at = i;
      }
    }
    if (at == pending.size()) {
      return;
    }
    Event *event = pending[at];
    // The event leaves the queue and its pending flag clears before the notify runs. A notify that
    // signals its own event therefore queues it again instead of being ignored.
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(at));
    event->pending = false;
    const EFI_TPL saved = e.tpl_;
    // A SignalEvent made inside the notify calls Dispatch again with tpl_ at this level, so only
    // notifies of a higher TPL run nested.
    e.tpl_ = event->notifyTpl;
    event->notifyRuns++;
    CallDriverFunction(e.foreignCode(), event->notify, static_cast<EFI_EVENT>(event), const_cast<void *>(event->context));
    // A notify that returns at another TPL is reported, and the saved TPL is restored anyway.
    if (e.tpl_ != event->notifyTpl) {
      UsageError(e, "notify of event at TPL " + TplText(event->notifyTpl) + " returned at TPL " + TplText(e.tpl_));
    }
    e.tpl_ = saved;
  }
}

void Emulation::Impl::Mark(Emulation &e, Event *event) {
  if (!event->group) {
    Queue(e.state_->pending, event);
    return;
  }
  MarkGroup(e, *event->group);
}

void Emulation::Impl::MarkGroup(Emulation &e, const EFI_GUID &group) {
  for (auto &member : e.state_->events) {
    if (!member->closed && member->group && EfiGuidEqual(*member->group, group)) {
      Queue(e.state_->pending, member.get());
    }
  }
}

EFI_TPL Emulation::Impl::RaiseTPL(Emulation &e, EFI_TPL newTpl) {
  const EFI_TPL old = e.tpl_;
  // A refused raise is reported; tpl_ stays as it was, and the old TPL is still returned.
  if (newTpl > TPL_HIGH_LEVEL) {
    UsageError(e, "RaiseTPL to " + TplText(newTpl) + ", above TPL_HIGH_LEVEL");
  } else if (newTpl < old) {
    UsageError(e, "RaiseTPL to " + TplText(newTpl) + " from the higher TPL " + TplText(old));
  } else {
    e.tpl_ = newTpl;
  }
  return old;
}

void Emulation::Impl::RestoreTPL(Emulation &e, EFI_TPL oldTpl) {
  // Misuse is reported and tpl_ stays put. A valid restore dispatches, so a notify at 16 signalled
  // while raised to TPL_HIGH_LEVEL runs when the TPL is restored to 4.
  if (oldTpl > e.tpl_) {
    UsageError(e, "RestoreTPL to " + TplText(oldTpl) + " from the lower TPL " + TplText(e.tpl_));
    return;
  }
  if (oldTpl < TPL_APPLICATION) {
    UsageError(e, "RestoreTPL to " + TplText(oldTpl) + ", below TPL_APPLICATION");
    return;
  }
  e.tpl_ = oldTpl;
  Dispatch(e);
}

EFI_STATUS Emulation::Impl::CreateEvent(Emulation &e, UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                                        void *context, EFI_EVENT *out) {
  return CreateEventEx(e, type, notifyTpl, notify, context, nullptr, out);
}

EFI_STATUS Emulation::Impl::CreateEventEx(Emulation &e, UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                                          const void *context, const EFI_GUID *group, EFI_EVENT *out) {
  if (out == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::optional<EFI_GUID> joined;
  // The test is equality, so only the exact constants join these groups. Any other type must use
  // only the timer, runtime, wait and signal bits.
  if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    // These types are their well-known groups; naming another group as well is
    // a contradiction.
    if (group != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    joined = type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? kExitBootServicesEventGroup : kVirtualAddressChangeEventGroup;
  } else {
    if ((type & ~(EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (group != nullptr) {
      joined = *group;
    }
  }
  const bool wait = (type & EVT_NOTIFY_WAIT) != 0;
  const bool signal = (type & EVT_NOTIFY_SIGNAL) != 0;
  if (wait && signal) {
    return EFI_INVALID_PARAMETER;
  }
  if (wait || signal) {
    // A wait or signal event needs a notify and a TPL above TPL_APPLICATION and no higher than
    // TPL_HIGH_LEVEL.
    if (notify == nullptr || notifyTpl <= TPL_APPLICATION || notifyTpl > TPL_HIGH_LEVEL) {
      return EFI_INVALID_PARAMETER;
    }
  }
  auto event = std::make_unique<Event>();
  event->type = type;
  if (wait || signal) {  // the notify arguments mean nothing for other types
    event->notifyTpl = notifyTpl;
    event->notify = notify;
    event->context = context;
  }
  event->group = joined;
  // The record's address is the handle, and `events` keeps the record until the emulation ends.
  Event *raw = event.get();
  e.state_->events.push_back(std::move(event));
  e.state_->eventByHandle.emplace(raw, raw);
  *out = raw;
  return EFI_SUCCESS;
}

EFI_STATUS Emulation::Impl::SignalEvent(Emulation &e, EFI_EVENT handle) {
  Event *event = FindEvent(e, handle);
  if (event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A signal made at or above the event's notify TPL leaves it queued until RestoreTPL lowers the
  // TPL.
  Mark(e, event);
  Dispatch(e);
  return EFI_SUCCESS;
}

EFI_STATUS Emulation::Impl::CloseEvent(Emulation &e, EFI_EVENT handle) {
  Event *event = FindEvent(e, handle);
  if (event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  event->closed = true;
  // The queued notify is removed, so it never runs after the close. Registrations that use this
  // event are dropped, and their undelivered installs are discarded.
  if (event->pending) {
    auto &pending = e.state_->pending;
    pending.erase(std::find(pending.begin(), pending.end(), event));
    event->pending = false;
  }
  for (auto &registration : e.state_->registrations) {
    if (registration->event == event) {
      registration->dropped = true;
      registration->fresh.clear();
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS Emulation::Impl::Stall(Emulation &e, UINTN microseconds) {
  // Only the simulated clock advances; nothing here dispatches or fires timers.
  e.microseconds_ += microseconds;
  return EFI_SUCCESS;
}

void Emulation::signalEventGroup(const EFI_GUID &group) {
  // This does what SignalEvent does for a group, without needing an event of that group.
  Impl::MarkGroup(*this, group);
  Impl::Dispatch(*this);
}

EFI_TPL Emulation::raiseTpl(EFI_TPL newTpl) { return Impl::RaiseTPL(*this, newTpl); }

void Emulation::restoreTpl(EFI_TPL oldTpl) { Impl::RestoreTPL(*this, oldTpl); }

std::vector<Emulation::EventInfo> Emulation::events() const {
  std::vector<EventInfo> out;
  out.reserve(state_->events.size());
  for (const auto &event : state_->events) {
    out.push_back(EventInfo{event.get(), event->type, event->notifyTpl, event->notify, event->context, event->group,
                            event->closed, event->notifyRuns});
  }
  return out;
}

size_t Emulation::openEventCount() const {
  // Closed events stay in `events`, so they are filtered out here.
  return static_cast<size_t>(std::count_if(state_->events.begin(), state_->events.end(),
                                           [](const auto &event) { return !event->closed; }));
}

}  // namespace uefi
