// Test program for the Windows stop handling, started under wine by
// interrupts_wine_test: "armed <folder>" arms the console control handler with a
// clean-up that removes <folder>, marks itself ready by making <folder>\ready, and
// sleeps. A stop (wine turns SIGINT into Ctrl+C) must remove the folder and end it
// with STATUS_CONTROL_C_EXIT; running out its sleep ends it with 4 instead.
#include <windows.h>

#include <filesystem>
#include <string>

#include "entry/interrupts.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || std::wstring(argv[1]) != L"armed") return 2;
  const std::filesystem::path folder = argv[2];
  crawler_cdp::interrupts::arm();
  crawler_cdp::interrupts::set_cleanup([folder] { std::filesystem::remove_all(folder); });
  std::filesystem::create_directories(folder / "ready");
  Sleep(120000);
  return 4;
}
