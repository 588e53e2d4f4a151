/*
 * Serves the page's updater calls, each on a detached thread that decodes the arguments, does the
 * work and settles the reply. The resource table links the steps: check stores an Update, download
 * reads it and stores the bytes, and install needs the ids of both. The combined command passes
 * the bytes straight on without storing them. Decoding errors are exceptions and failures of the
 * work are Result errors; both end as a rejected call.
 */
#include "updater/commands.h"

#include <thread>

#include "bridge/app.h"
#include "bridge/args.h"
#include "bridge/page_channel.h"
#include "updater/download.h"
#include "updater/install.h"
#include "updater_build.h"

namespace vlq::updater {
namespace {

// Headers come as a list of pairs, not an object, so their order and repeated names survive. The
// first malformed pair refuses the whole list.
std::vector<std::pair<std::string, std::string>> read_header_pairs(const json& v) {
  if (!v.is_array()) throw invalid_type(v, "a sequence");
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& pair : v) {
    if (!pair.is_array()) throw invalid_type(pair, "a tuple of size 2");
    if (pair.size() != 2) throw invalid_length(pair.size(), "a tuple of size 2");
    if (!pair[0].is_string()) throw invalid_type(pair[0], "a string");
    if (!pair[1].is_string()) throw invalid_type(pair[1], "a string");
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

std::uint64_t read_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Negative integers land here, so -1 is an invalid value, while 1.5 or a string is an invalid
  // type.
  if (v.is_number_integer()) throw invalid_value(v, "u64");
  throw invalid_type(v, "u64");
}

std::uint32_t read_u32(const json& v) {
  const auto value = read_u64(v);
  // Tested before narrowing: 4294967296 would otherwise wrap to 0 and name another resource.
  if (value > UINT32_MAX) throw invalid_value(v, "u32");
  return static_cast<std::uint32_t>(value);
}

bool read_bool(const json& v) {
  if (!v.is_boolean()) throw invalid_type(v, "a boolean");
  return v.get<bool>();
}

std::uint32_t read_channel(const json& v) {
  if (!v.is_string()) throw invalid_type(v, "a channel reference");
  auto id = parse_channel_reference(v.get_ref<const std::string&>());
  // The type was right but the text is not a reference, so the message quotes the value rather
  // than its type.
  if (!id) throw JsonReadError("invalid value: " + describe_json_value(v) + ", expected a channel reference");
  return *id;
}

DownloadOptions read_download_options(const Args& args) {
  DownloadOptions options;
  options.headers = args.opt_record("headers", read_header_pairs);
  if (auto ms = args.opt_record("timeout", read_u64)) options.timeout = std::chrono::milliseconds(*ms);
  return options;
}

// Runs `body` on a thread of its own (never on the runtime's workers, which a long download
// would hold) and settles the call with its answer or error.
void run_detached(Reply reply, std::function<Result<json>()> body) {
  // The thread may outlive the caller, so it owns the reply and the body, and the body must hold
  // copies of what it uses. The catch matters as well: an exception that left the thread function
  // would terminate the process.
  std::thread([reply = std::move(reply), body = std::move(body)] {
    try {
      auto result = body();
      if (result)
        reply(CommandReply::resolve(std::move(result.value())));
      else
        reply(CommandReply::reject(updater_error_text(result.error())));
    } catch (const std::exception& e) {
      reply(CommandReply::reject(e.what()));
    }
  }).detach();
}

Result<std::shared_ptr<Update>> lookup_update(const PluginHost& host, std::uint32_t rid) {
  if (auto update = host.resources->get<Update>(rid)) return update;
  return make_error(ErrorKind::Shell, invalid_resource_text(rid));
}

// The download shared by `download` and `download_and_install`; the channel ends either way.
Result<std::string> run_download(const PluginHost& host, std::uint32_t rid, std::uint32_t channel_id,
                                 const DownloadOptions& options, Update& copy) {
  // Opened before the lookup, so that an unknown id also ends the page's channel.
  PageChannel channel(host.app->events(), channel_id);
  // Declared after the channel and therefore destroyed before it. The destructor ends the channel
  // on each return and also when an exception passes through.
  struct EndGuard {
    PageChannel& channel;
    ~EndGuard() { channel.end(); }
  } end_guard{channel};
  auto stored = lookup_update(host, rid);
  if (!stored) return stored.error();
  copy = *stored.value();  // a call's changes never reach the table
  return download_update(copy, options, [&channel](const json& event) { channel.send(event); });
}

}  // namespace

AppFacts app_facts(const PluginHost& host) {
  AppFacts facts;
  facts.app_name = build::kAppName;
  // std::get throws if the build's version text does not parse. In a check this happens on the
  // call's thread and rejects the call.
  facts.current_version = std::get<SemVer>(parse_semver(build::kAppVersion));
  facts.args = host.process->args;
  facts.exe_path = host.process->exe_path;
  facts.exe_error = host.process->exe_error;
  facts.package_kind = std::string(build_package_kind());
  facts.on_before_exit = host.exit_cleanup;
  return facts;
}

bool updater_invoke_handler(const UpdaterState& state, const PluginHost& host, std::string_view name,
                            const json& args_json, Reply reply) {
  const std::string command(name);
  // Tested before any thread starts; for an unknown name the reply is left unused.
  if (command != "check" && command != "download" && command != "install" && command != "download_and_install")
    return false;
  // A copy for the thread, since the caller's JSON may be gone by the time it runs. The host is
  // captured by value for the same reason.
  json args = args_json;
  const UpdaterState* state_ptr = &state;  // the plug-in's state lives until the process ends
  run_detached(std::move(reply), [state_ptr, host, command, args]() -> Result<json> {
    // Decoded inside the thread so that a missing or wrong argument reaches the catch in
    // run_detached and rejects the call, instead of throwing into the caller.
    const Args decoded(args, command);
    if (command == "check") {
      CheckOptions options;
      if (auto headers = decoded.opt_record("headers", read_header_pairs)) options.headers = std::move(*headers);
      if (auto ms = decoded.opt_record("timeout", read_u64)) options.timeout = std::chrono::milliseconds(*ms);
      options.proxy = decoded.opt_string("proxy");
      options.target = decoded.opt_string("target");
      options.allow_downgrades = decoded.opt_record("allowDowngrades", read_bool).value_or(false);
      return run_check(*state_ptr, app_facts(host), options, *host.resources);
    }
    if (command == "install") {
      // Both ids must be found before anything is installed. Unlike the combined command, this one
      // works on the stored Update itself, not on a copy.
      const auto update_rid = decoded.record("updateRid", read_u32);
      const auto bytes_rid = decoded.record("bytesRid", read_u32);
      auto update = lookup_update(host, update_rid);
      if (!update) return update.error();
      auto bytes = host.resources->get<DownloadedBytes>(bytes_rid);
      if (!bytes) return make_error(ErrorKind::Shell, invalid_resource_text(bytes_rid));
      return install_update(*update.value(), bytes->bytes);
    }
    const auto rid = decoded.record("rid", read_u32);
    const auto channel = decoded.record("onEvent", read_channel);
    const auto options = read_download_options(decoded);
    // Filled by run_download and kept here, so that download_and_install installs with the same
    // Update object the download worked on.
    Update copy;
    auto downloaded = run_download(host, rid, channel, options, copy);
    if (!downloaded) return downloaded.error();
    // The answer is the id of the stored bytes, which the page hands back as bytesRid to install.
    if (command == "download") return json(host.resources->add(std::make_shared<DownloadedBytes>(downloaded.take())));
    return install_update(copy, downloaded.value());
  });
  return true;
}

void start_update_folder_sweep() {
  // Detached, so that a slow temporary folder does not hold up the start; nothing waits for the
  // sweep to finish.
  std::thread([] {
    try {
      remove_stale_update_folders(build::kAppName);
    } catch (const std::exception&) {
      // a folder that cannot be listed or removed stays for the next start
    }
  }).detach();
}

std::string_view updater_page_script() { return build::kUpdaterPageScript; }

}  // namespace vlq::updater
