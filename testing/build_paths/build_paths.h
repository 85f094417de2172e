// Paths of this build folder that test programs, benchmarks and demos run or read.
// Each program's build file defines the ones it uses (quillmere_build_paths() in
// cmake/BuildPaths.cmake) in a small generated source of its own, so that no source
// that includes this header depends on the folder the clone sits in.
#pragma once

namespace build_paths {

// The Linux worker program gleanhand of this build.
const char* gleanhand();
// The Windows cross build's gleanhand.exe, and its stand-in for a parent process.
const char* gleanhand_exe();
const char* parent_stand_in_exe();
// The Windows cross build's probes of the stop requests and of the file locks.
const char* interrupts_probe_exe();
const char* file_lock_probe_exe();
// The Windows cross build's bin folder (its test programs and probes).
const char* cross_bin();
// The script that runs a Windows program under wine, and the wine prefix it is given.
const char* wine_run();
const char* wine_prefix();
// The client folder the program drives: the Linux one, or for a program that runs the
// Windows client, the Windows install folder.
const char* client_folder();
// The Windows install folder; empty in a build without the Windows cross build.
const char* windows_client_folder();
// Where the program writes its screenshots.
const char* screenshot_dir();
// The fake worker program, the request-log probe and the fake platform server.
const char* fake_worker();
const char* request_log_probe();
const char* fake_platform_server();
// The fixture portal's site folder.
const char* fixture_site_dir();
// The Python that has openpyxl (empty if none was found) and the benchmark's jobs for it.
const char* openpyxl_python();
const char* openpyxl_jobs();

}  // namespace build_paths
