// Adds a fixed one-way delay to the packets an iptables rule hands to an NFQUEUE queue, for
// kernels built without the netem queueing discipline. scripts/bench-galera-latency runs one in
// each database node's network namespace, with
//   iptables -A OUTPUT -o eth0 -j NFQUEUE --queue-num 0
// so every packet a node sends to the others waits DELAY_MS before it leaves. Packets leave in the
// order they came (one fixed delay keeps a FIFO in order), nothing is changed or dropped; if the
// queue ever fills, the kernel lets packets through undelayed rather than dropping them.
//   packet_delay QUEUE_NUM DELAY_MS       (runs until SIGTERM/SIGINT)
// netinet/in.h before the kernel's headers, which then leave its definitions alone.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <ctime>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Held {
  uint32_t id;
  Clock::time_point due;
};

struct Queue {
  std::deque<Held> held;
  Clock::duration delay;
};

volatile std::sig_atomic_t stop = 0;

int OnPacket(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* arg) {
  auto* queue = static_cast<Queue*>(arg);
  if (const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data)) {
    queue->held.push_back({ntohl(header->packet_id), Clock::now() + queue->delay});
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: packet_delay QUEUE_NUM DELAY_MS\n");
    return 2;
  }
  const auto queue_num = static_cast<uint16_t>(std::atoi(argv[1]));
  Queue queue{{}, std::chrono::microseconds(static_cast<long>(std::atof(argv[2]) * 1000))};

  nfq_handle* handle = nfq_open();
  if (handle == nullptr) {
    std::perror("packet_delay: nfq_open");
    return 1;
  }
  nfq_bind_pf(handle, AF_INET);
  nfq_q_handle* qh = nfq_create_queue(handle, queue_num, &OnPacket, &queue);
  if (qh == nullptr || nfq_set_mode(qh, NFQNL_COPY_META, 0) < 0) {
    std::perror("packet_delay: queue");
    return 1;
  }
  nfq_set_queue_maxlen(qh, 65536);
  nfq_set_queue_flags(qh, NFQA_CFG_F_FAIL_OPEN, NFQA_CFG_F_FAIL_OPEN);
  nfnl_rcvbufsiz(nfq_nfnlh(handle), 16 << 20);

  std::signal(SIGTERM, [](int) { stop = 1; });
  std::signal(SIGINT, [](int) { stop = 1; });
  const int fd = nfq_fd(handle);
  alignas(8) static char buffer[1 << 16];
  while (stop == 0) {
    timespec wait{};
    timespec* timeout = nullptr;  // nothing held: sleep until a packet comes
    if (!queue.held.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
          queue.held.front().due - Clock::now());
      if (left.count() > 0) {
        wait.tv_sec = static_cast<time_t>(left.count() / 1000000000);
        wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
      }
      timeout = &wait;
    }
    pollfd p{fd, POLLIN, 0};
    if (ppoll(&p, 1, timeout, nullptr) > 0) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) nfq_handle_packet(handle, buffer, static_cast<int>(n));
    }
    const auto now = Clock::now();
    while (!queue.held.empty() && queue.held.front().due <= now) {
      nfq_set_verdict(qh, queue.held.front().id, NF_ACCEPT, 0, nullptr);
      queue.held.pop_front();
    }
  }
  // Let what is still held go, so no connection is left stalled.
  for (const Held& h : queue.held) nfq_set_verdict(qh, h.id, NF_ACCEPT, 0, nullptr);
  nfq_destroy_queue(qh);
  nfq_close(handle);
  return 0;
}
