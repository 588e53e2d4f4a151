#pragma once
namespace vlq::app {
// Builds and runs the application; returns the process exit code.
int run(int argc, char** argv);
}  // namespace vlq::app
