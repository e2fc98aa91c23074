// The server's insides, shared by the connections' code (connection.cpp)
// and the server's face (server.cpp): the io loop with its acceptor, the
// connections open and those idle among them, the policy and the workers.
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <cstddef>
#include <list>
#include <optional>
#include <thread>

#include "gauge_queue.h"
#include "policy.h"
#include "server.h"

namespace serve {

namespace asio = boost::asio;

class Connection;

struct Server::Impl {
  Impl(Workbench& w, ListenAddress a, PanelBench* p, size_t most);

  Workbench& workbench;
  PanelBench* panel = nullptr;
  ListenAddress address;
  int port = 0;
  std::optional<Policy> policy;  // once bound

  // Touched on the io thread only, but for the count, which tests read.
  // Declared before the io loop, whose handlers hold the connections: a
  // connection still held when the loop goes leaves these as it ends.
  std::atomic<size_t> connections{0};
  size_t max_connections = 0;
  size_t streams = 0;                 // connections holding an event stream
  std::list<Connection*> idle;        // waiting for a request, oldest first

  asio::io_context io{1};
  asio::ip::tcp::acceptor acceptor{io};
  asio::steady_timer accept_pause{io};
  GaugeQueues queues;  // one a gauge, then the panel's
  std::thread thread;


  void accept();
  // Makes room for one more connection when every slot is taken: closes the
  // connection idle longest. False when none is idle.
  bool make_room();
};

}  // namespace serve
