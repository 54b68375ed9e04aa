// Hex dump throughput: input bytes per second on one core, written into a sink that
// hands its buffer over in chunks as the writer's does.
// Usage: build/hex_dump_bench [megabytes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "hexdump/hex_dump.hpp"

namespace {

class DiscardingSink : public tessel::Sink {
 public:
  DiscardingSink() : Sink(1 << 20) {}
  size_t delivered = 0;

 protected:
  void deliver(std::string_view bytes) override { delivered += bytes.size(); }
};

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  std::vector<uint8_t> input(megabytes << 20);
  std::mt19937 random(42);
  for (uint8_t& byte : input) byte = static_cast<uint8_t>(random());
  DiscardingSink sink;
  auto start = std::chrono::steady_clock::now();
  tessel::append_hex_dump(sink, input, 0x100000000);
  sink.flush();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu MiB in %.3f s: %.2f GB/s of input, %.2f ns per input byte, %zu output bytes\n", megabytes,
              seconds, static_cast<double>(input.size()) / seconds / 1e9, seconds * 1e9 / static_cast<double>(input.size()),
              sink.delivered);
  return 0;
}
