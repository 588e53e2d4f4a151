/*
 * Builds the plug-in's shared state once at start, then answers each check from it. For a check,
 * the state and the call's options are merged into an Updater, and its endpoints are asked in
 * order until one gives a manifest that reads as a release. The version decision and the package
 * lookup then settle whether there is an offer. An offer is stored in the resource table, and the
 * page gets its id with the metadata.
 */
#include "updater/check.h"

#include <algorithm>

#include "updater/rfc3339.h"
#include "updater/url.h"

namespace vlq::updater {
namespace {

constexpr const char* kArch = "x86_64";
constexpr const char* kDefaultTarget = "linux";

// The per-call check, built from the plug-in's state and the call's options.
struct Updater {
  // Both pointers are borrowed from run_check's arguments, so an Updater must not outlive that
  // call.
  const UpdaterState* state = nullptr;
  const AppFacts* facts = nullptr;
  HeaderList headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
  VersionDecision version_decision;
  std::vector<std::string> endpoints;
  std::string extract_path;
};

// Merges in a fixed order: the state's values first, then the call's options, which win where they
// are given. Everything that can be refused without a request (headers, proxy address, lack of
// endpoints, program path) is refused here, before the network is touched.
Result<Updater> build_updater(const UpdaterState& state, const AppFacts& facts, const CheckOptions& options) {
  Updater u;
  u.state = &state;
  u.facts = &facts;
  u.headers = state.headers;
  u.target = state.target;
  u.version_decision = state.version_decision;
  for (auto [name, value] : options.headers) {
    if (auto bad = validate_header(name, value))
      return make_error(ErrorKind::HttpBuild, *bad == ErrorKind::BadHeaderName ? "invalid HTTP header name"
                                                                                : "failed to parse header value");
    set_header(u.headers, name, value);
  }
  if (options.timeout) u.timeout = options.timeout;
  if (options.proxy) {
    auto parsed = parse_absolute_url(*options.proxy);
    if (auto* message = std::get_if<std::string>(&parsed)) return make_error(ErrorKind::BadUrl, *message);
    u.proxy = std::string(std::get<boost::urls::url>(parsed).buffer());
  }
  if (options.target) u.target = options.target;
  // Takes the place of even a decision set by the program. When the option is false, the state's
  // decision stays, and it may be empty; update_check then falls back to its own comparison.
  if (options.allow_downgrades)
    u.version_decision = [](const SemVer& current, const RemoteRelease& release) {
      return allow_downgrades_comparator(current, release.version);
    };
  u.endpoints = state.config.endpoints;
  if (u.endpoints.empty()) return make_error(ErrorKind::NoEndpoints);
  if (facts.exe_path.empty()) return make_error(ErrorKind::Io, facts.exe_error.empty() ? "the executable's path is unknown" : facts.exe_error);
  const auto slash = facts.exe_path.rfind('/');
  if (slash == std::string::npos) return make_error(ErrorKind::NoExtractPath);
  // The folder that holds the program: "/opt/app/run" gives "/opt/app". A program directly under
  // the root has its slash at 0, where substr would give an empty path, hence the special case.
  u.extract_path = slash == 0 ? "/" : facts.exe_path.substr(0, slash);
  return u;
}

// An empty optional means there is nothing to offer, which is a success; errors are kept for
// checks that could not be completed.
Result<std::optional<Update>> update_check(const Updater& u, const TransportOptions& transport) {
  // A copy, so that the default accept header serves the manifest request only. The Update
  // receives u.headers, without it.
  HeaderList headers = u.headers;
  if (!has_header(headers, "accept")) headers.emplace_back("accept", "application/json");
  // The default fills the placeholder and the Update's target. The package lookup below gets the
  // optional itself, so it can tell a chosen target from none.
  const std::string target_text = u.target.value_or(kDefaultTarget);
  const std::string version_text = to_string(u.facts->current_version);
  const PlaceholderValues values{encode_version_text(version_text), target_text, kArch,
                                 u.facts->package_kind.empty() ? "unknown" : u.facts->package_kind};

  ClientSettings settings;
  settings.accept_invalid_certs = u.state->config.dangerous_accept_invalid_certs;
  settings.accept_invalid_hostnames = u.state->config.dangerous_accept_invalid_hostnames;
  settings.allow_loopback_http = u.state->config.dangerous_insecure_transport_protocol;
  // The call's own limit, but never longer than the manifest's deadline: a server that drips the
  // answer a byte at a time is given up like one that sends nothing.
  settings.timeout = u.timeout ? std::min(*u.timeout, transport.manifest_deadline) : transport.manifest_deadline;
  settings.proxy = u.proxy;
  settings.max_body_bytes = kManifestMaxBytes;
  settings.transport = transport;

  std::optional<RemoteRelease> release;
  json document;
  // The latest failure that let the loop go on. It is returned only if no later endpoint gives a
  // release.
  std::optional<UpdaterError> recorded;
  // Failures before the body and manifests of the wrong shape move on to the next endpoint. A bad
  // URL, a client that cannot be built, a broken body or text that is not JSON ends the whole
  // check.
  for (const auto& endpoint : u.endpoints) {
    auto parsed = parse_absolute_url(fill_placeholders(endpoint, values));
    if (auto* message = std::get_if<std::string>(&parsed)) return make_error(ErrorKind::BadUrl, *message);
    const std::string url(std::get<boost::urls::url>(parsed).buffer());

    long status = 0;
    std::string body;
    // The head callback stores the status before deciding whether the body is wanted, so the
    // status tests below work for refused answers too. A 204 has no body to read.
    auto failed = http_get(
        url, headers, settings,
        [&](const ResponseHead& head) {
          status = head.status;
          return status >= 200 && status <= 299 && status != 204;
        },
        [&](std::string_view chunk) { body.append(chunk); });
    if (failed && failed->text.starts_with("builder error")) return make_error(ErrorKind::HttpClient, failed->text);
    // A body that stopped coming (cut off, or too slow) names its URL like any request that could
    // not be made, as a package cut off mid-way does; one refused for its size does not.
    if (failed && failed->in_body)
      return make_error(ErrorKind::HttpClient, failed->too_big ? "error decoding response body"
                                                               : "error decoding response body for url (" + failed->url + ")");
    if (failed) {
      recorded = make_error(ErrorKind::HttpClient, failed->text);
      continue;
    }
    // Leaves the recorded error as it was: a failed connection followed by a 404 reports the
    // connection, while 404 from every endpoint ends as NoValidRelease.
    if (status < 200 || status > 299) continue;
    // The server says there is no update. This settles the check even if an earlier endpoint
    // failed, and later ones are not asked.
    if (status == 204) return std::optional<Update>();
    // The false argument makes a syntax error come back as a discarded value instead of an
    // exception.
    json parsed_body = json::parse(body, nullptr, false);
    if (parsed_body.is_discarded()) return make_error(ErrorKind::HttpClient, "error decoding response body");
    document = parsed_body;
    try {
      release = deserialize_remote_release(document);
      // Forgets failures of earlier endpoints, which would otherwise be returned after the loop
      // despite this release.
      recorded.reset();
      break;
    } catch (const std::exception& e) {
      recorded = make_error(ErrorKind::Json, e.what());
    }
  }
  if (recorded) return *recorded;
  if (!release) return make_error(ErrorKind::NoValidRelease);

  // Without a decision function only a strictly newer version is offered; an equal one is not.
  const bool offered = u.version_decision
                           ? u.version_decision(u.facts->current_version, *release)
                           : compare_versions(release->version, u.facts->current_version) > 0;
  // Looked up before the decision is applied, so a manifest that has no package for this system is
  // an error even when its version is not newer. Swapping this with the test below would hide
  // that.
  auto package = find_release_target(*release, u.target, kArch, u.facts->package_kind);
  if (!package) return package.error();
  if (!offered) return std::optional<Update>();

  // The check's timeout is not carried over: update.timeout stays empty, while proxy and headers
  // are passed on.
  Update update;
  update.on_before_exit = u.facts->on_before_exit;
  update.config = u.state->config;
  update.app_name = u.facts->app_name;
  update.current_version = version_text;
  update.target = target_text;
  update.extract_path = u.extract_path;
  update.version = to_string(release->version);
  update.date = release->pub_date;
  update.download_url = std::string(package.value().url.buffer());
  update.body = release->notes;
  update.signature = package.value().signature;
  update.installer_args = u.state->config.windows ? u.state->config.windows->installer_args : std::vector<std::string>{};
  update.current_exe_args = u.facts->args;
  update.raw_json = document;
  update.proxy = u.proxy;
  update.headers = u.headers;
  return std::optional<Update>(std::move(update));
}

}  // namespace

// The parser and the endpoint check both report through the catch below, so either failure gives
// the same kind of start-up message. The builder's values are applied after that, which means the
// section must be valid by itself.
std::variant<std::shared_ptr<const UpdaterState>, std::string> start_updater_plugin(const UpdaterPluginBuilder& builder,
                                                                                     std::string_view config_json) {
  const std::string prefix = "the plug-in `updater` did not start: its configuration (plugins.updater) ";
  json section = json::parse(config_json, nullptr, false);
  if (section.is_discarded()) return prefix + "is not JSON";
  Config config;
  try {
    config = parse_updater_config(section);
    if (auto ok = check_endpoints_https(config.endpoints, config.dangerous_insecure_transport_protocol); !ok)
      throw JsonReadError(updater_error_text(ok.error()));
  } catch (const std::exception& e) {
    return prefix + "does not read: " + e.what();
  }
  // Replaces the configured key, but the section must still contain one, because the parser has
  // already insisted on it.
  if (builder.pubkey) config.pubkey = *builder.pubkey;
  // The builder's arguments follow the configured ones, and are added only when the section has a
  // windows part.
  if (config.windows)
    config.windows->installer_args.insert(config.windows->installer_args.end(), builder.installer_args.begin(),
                                          builder.installer_args.end());
  auto state = std::make_shared<UpdaterState>();
  state->target = builder.target;
  state->config = std::move(config);
  state->headers = builder.headers;
  state->version_decision = builder.version_decision;
  return std::shared_ptr<const UpdaterState>(std::move(state));
}

Result<json> run_check(const UpdaterState& state, const AppFacts& facts, const CheckOptions& options,
                       ResourceTable& resources, const TransportOptions& transport) {
  auto updater = build_updater(state, facts, options);
  if (!updater) return updater.error();
  auto checked = update_check(updater.value(), transport);
  if (!checked) return checked.error();
  if (!checked.value()) return json(nullptr);
  auto update = std::make_shared<Update>(std::move(*checked.value()));
  // The date is formatted before the Update is added to the table, so a date that cannot be
  // written leaves no entry behind that the page has no id for.
  json date = nullptr;
  if (update->date) {
    auto text = format_rfc3339(*update->date);
    if (!text) return make_error(ErrorKind::DateFormat);
    date = *text;
  }
  // The bridge's JSON values keep their members sorted by key, so the page sees the six members
  // of the metadata in that order.
  json metadata = json::object();
  // The table shares ownership of the Update; the page names it by this id in later download and
  // install calls.
  metadata["rid"] = resources.add(update);
  metadata["currentVersion"] = update->current_version;
  metadata["version"] = update->version;
  metadata["date"] = date;
  metadata["body"] = update->body ? json(*update->body) : json(nullptr);
  metadata["rawJson"] = update->raw_json;
  return metadata;
}

}  // namespace vlq::updater
