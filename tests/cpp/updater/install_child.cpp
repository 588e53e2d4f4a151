// A stand-in program for the launch test: installs the package named by VLQ_TEST_PACKAGE with
// its own command line forwarded, and reports the clean-up before exit (which empties a resource
// table) on standard output. A
// successful hand-off ends it with exit code 0; a failure prints the error and exits with 3.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bridge/resources.h"
#include "updater/install.h"
#include "updater_test_util.h"

int main(int argc, char** argv) {
  using namespace vlq;
  ResourceTable resources;
  const auto kept = resources.add(std::make_shared<Resource>());
  updater::Update update;
  update.app_name = "Velquist Vuzaroz";
  update.version = "1.2.0";
  update.current_exe_args.assign(argv, argv + argc);
  update.on_before_exit = [&resources, kept] {
    resources.clear();
    std::printf("clean-up: %s\n", resources.get<Resource>(kept) ? "resources kept" : "resources dropped");
  };
  const char* package = std::getenv("VLQ_TEST_PACKAGE");
  const auto error = updater::install_update(update, updater::test::read_file(package ? package : ""));
  std::printf("error: %s\n", updater::updater_error_text(error).c_str());
  return 3;
}
