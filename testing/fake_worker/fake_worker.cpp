// A stand-in for the capture worker in client tests: plays the script named by
// QUILLMERE_FAKE_WORKER_SCRIPT, one command per line:
//   out TEXT / err TEXT        TEXT and a line feed on stdout / stderr
//   outhex HEX / errhex HEX    raw bytes given in hex (no line feed added)
//   args PATH                  writes the working directory, then one argument a line
//   sleep MS                   pauses
//   exit CODE                  ends with CODE
//   crash                      ends by abort()
// Without a script, or at its end, it exits with 0. Every write is flushed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

void write(std::FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  const char* script_path = std::getenv("QUILLMERE_FAKE_WORKER_SCRIPT");
  if (script_path == nullptr) return 0;
  std::ifstream script(script_path);
  if (!script) {
    std::fprintf(stderr, "fake worker: cannot read %s\n", script_path);
    return 97;
  }
  std::string line;
  while (std::getline(script, line)) {
    const size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (command == "out") {
      write(stdout, rest + "\n");
    } else if (command == "err") {
      write(stderr, rest + "\n");
    } else if (command == "outhex") {
      write(stdout, from_hex(rest));
    } else if (command == "errhex") {
      write(stderr, from_hex(rest));
    } else if (command == "args") {
      std::ofstream out(rest, std::ios::binary);
      out << std::filesystem::current_path().string() << "\n";
      for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
    } else if (command == "exit") {
      return std::stoi(rest);
    } else if (command == "crash") {
      std::abort();
    }
  }
  return 0;
}
