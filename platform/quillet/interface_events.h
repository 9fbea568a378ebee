// interface_events: named events shared by the gateway and the protocol
// libraries, one per purpose and connection ("SmppSubmitAsync",
// "SmppReceiveAsync" for a connection name).
//
// Contract:
//  - An event is named by (event name, instance), both compared exactly.
//    It lives while at least one handle is open; a Set on a name nobody
//    holds does nothing (as with a named Windows event that no longer
//    exists).
//  - Auto-reset: a Set wakes one waiter (or the next wait) and resets.
//  - CreateEventForInterface opens the event, creating it when missing;
//    OpenEventForInterface only opens an existing one (null when none).
//    Every handle is closed with CloseEventForInterface.
//  - Any thread may call any function; the events live in this process.
#pragma once

using InterfaceEventHandle = void*;

InterfaceEventHandle CreateEventForInterface(const char* eventName, const char* instance);
InterfaceEventHandle OpenEventForInterface(const char* eventName, const char* instance);
// 1 when an event of that name existed and was set.
int SetEventForInterface(const char* eventName, const char* instance);
// Sets the event behind a handle.
void SetInterfaceEvent(InterfaceEventHandle handle);
// 1 when signalled within timeoutMs (< 0 waits forever), 0 on time-out.
int WaitForInterfaceEvent(InterfaceEventHandle handle, int timeoutMs);
void CloseEventForInterface(InterfaceEventHandle handle);
