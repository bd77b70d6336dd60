// The state of the in-process Bluetooth stack that pal/bluetooth.h stands
// for: its sockets and services (bluetoothsocket.cpp) and its radios
// (bluetoothradio.cpp), under one lock. Only those two files include it.
#pragma once

#include "pal/bluetooth.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace pal::bt::detail {

struct SocketState; // bluetoothsocket.cpp

struct Stack {
    std::mutex mutex;
    std::map<Socket, std::shared_ptr<SocketState>> sockets;
    Socket next = 1;
    std::vector<std::shared_ptr<RadioDevice>> radios;
    std::map<uint64_t, std::shared_ptr<RadioDevice>> searches;
    uint64_t nextSearch = 1;
    std::vector<ServiceRecord> services;
    std::map<test::Call, int> failures;
    int started = 0;
};

// Never destroyed: threads may still use the stack while the process ends.
Stack &stack();

} // namespace pal::bt::detail
