/*
 * Writes a command's results into a staging folder, renames it into the final place, and builds
 * and checks the record of what the results came from. A caller goes from begin_output through
 * write_output_file to commit_output, or to abandon_output on an early exit; the OutputFolder
 * carries the paths and the committed flag between them. run_json and stale_reason both describe
 * the inputs through inputs_of, so a recorded run and a present one are compared on hashes made
 * alike.
 */
#include "workflow/output_folder.hpp"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "kinetics/rate_program.hpp"
#include "util/file.hpp"
#include "util/sha256.hpp"
#include "util/stop.hpp"

#ifndef TAMVORO_VERSION
#define TAMVORO_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace tv::workflow {

OutputFolder begin_output(const std::string& output_root, const std::string& command, bool force)
{
    OutputFolder f;
    f.force = force;
    f.final_dir = (fs::path(output_root) / command).string();
    std::error_code ec;
    if (fs::exists(f.final_dir, ec)) {
        if (!fs::is_directory(f.final_dir, ec)) fail_file(f.final_dir, "is not a directory");
        // An empty folder passes without force; commit_output then replaces it.
        if (!force && !fs::is_empty(f.final_dir, ec))
            fail_file(f.final_dir, "holds an earlier result of '" + command +
                                       "': move it away, or give --force to replace it");
    }
    fs::create_directories(output_root, ec);
    if (ec) fail_file(output_root, "cannot create: " + ec.message());
    // The staging folder lies in the same parent as the final one because the rename in
    // commit_output cannot cross file systems. mkdtemp writes the unique name over the XXXXXX in
    // place.
    std::string tmpl = (fs::path(output_root) / ("." + command + ".partial-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) fail_file(output_root, "cannot create a folder in it: " + errno_text());
    f.staging_dir = tmpl;
    return f;
}

void commit_output(OutputFolder& f)
{
    std::error_code ec;
    // The old folder has to go first: rename does not replace a directory that holds files.
    if (fs::exists(f.final_dir, ec)) {
        // Only reached with force, or for an empty folder.
        fs::remove_all(f.final_dir, ec);
        if (ec) fail_file(f.final_dir, "cannot remove the earlier result: " + ec.message());
    }
    fs::rename(f.staging_dir, f.final_dir, ec);
    if (ec) fail_file(f.final_dir, "cannot put the result in place: " + ec.message());
    // From here on OutputGuard leaves the folders alone.
    f.committed = true;
}

void abandon_output(OutputFolder& f)
{
    std::error_code ec;
    if (!f.staging_dir.empty()) fs::remove_all(f.staging_dir, ec);
}

void write_output_file(const OutputFolder& f, const std::string& rel, const std::string& bytes)
{
    const fs::path p = fs::path(f.staging_dir) / rel;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    const std::string shown = (fs::path(f.final_dir) / rel).string();
    if (ec) fail_file(shown, "cannot create its folder: " + ec.message());
    try {
        create_new(p.string(), bytes, "exists already");
    } catch (const FileError& e) {
        // The failure is thrown again under the final path, with its reason kept.
        throw FileError{shown, e.reason};
    }
}

std::string result_date()
{
    std::time_t t = std::time(nullptr);
    if (const char* e = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        const long long v = std::strtoll(e, &end, 10);
        // Only a whole number from 0 up counts; "12x", "-1" or an empty value leaves the present
        // time. 0 gives 1970-01-01T00:00:00Z.
        if (end != e && *end == '\0' && v >= 0) t = static_cast<std::time_t>(v);
    }
    std::tm tm{};
    gmtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return b;
}

namespace {

// Reads and hashes each input as it is at the time of the call. A file that cannot be read gets an
// error text in place of a hash, so the record can still be written.
nlohmann::json inputs_of(const RunRecord& r)
{
    using nlohmann::json;
    auto file_entry = [](const std::string& path) {
        std::string bytes, why;
        json e = {{"path", path}};
        if (read_whole(path, bytes, why)) e["sha256"] = sha256_hex(bytes);
        else e["error"] = why;
        return e;
    };
    json inputs;
    inputs["project"] = file_entry(r.project);
    inputs["mechanism"] = json::array();
    for (const auto& m : r.mechanism) inputs["mechanism"].push_back(file_entry(m));
    inputs["definitions"] = json::array();
    for (const auto& d : r.definitions)
        if (d.rfind("builtin:", 0) == 0) {
            // A built-in set has no file of its own, so the text it loads is hashed; a set whose
            // text has changed then shows up in stale_reason like a changed file.
            inputs["definitions"].push_back({{"builtin", d}, {"sha256", sha256_hex(kin::load_definitions(d).text)}});
        } else {
            inputs["definitions"].push_back(file_entry(d));
        }
    return inputs;
}

} // namespace

namespace {
std::string stale_reason_of(const nlohmann::json& j, const RunRecord& now);
} // namespace

std::string stale_reason(const std::string& recorded, const RunRecord& now)
{
    using nlohmann::json;
    json j;
    try {
        j = json::parse(recorded);
        // Inside the try as well, since a value of the wrong type throws only here, after the
        // parse has gone well.
        return stale_reason_of(j, now);
    } catch (const json::exception&) {
        return "its run.json cannot be read";
    }
}

namespace {

// The comparison itself; a value of the wrong type throws json's own
// exception, which the caller turns into "cannot be read".
std::string stale_reason_of(const nlohmann::json& j, const RunRecord& now)
{
    using nlohmann::json;
    if (!j.is_object() || !j.contains("inputs") || !j.contains("cases") || !j["cases"].is_array())
        return "its run.json is incomplete";
    // A case without a status counts as failed.
    for (const auto& c : j.at("cases"))
        if (c.value("status", "") != "ok") return "case " + c.value("name", std::string("?")) + " failed there";
    const json then = j.at("inputs"), current = inputs_of(now);
    auto hashes = [](const json& list) {
        std::vector<std::string> h;
        for (const auto& e : list) h.push_back(e.value("sha256", std::string()));
        return h;
    };
    // The two defaults differ, so a project hash missing on both sides counts as a change rather
    // than as equal.
    if (then.at("project").value("sha256", "") != current.at("project").value("sha256", "-"))
        return "the project file has changed since";
    // The lists are compared by position and length: the same files in another order count as
    // changed.
    if (hashes(then.at("mechanism")) != hashes(current.at("mechanism"))) return "the mechanism has changed since";
    if (hashes(then.at("definitions")) != hashes(current.at("definitions")))
        return "the definitions have changed since";
    return {};
}

} // namespace

std::string run_json(const RunRecord& r)
{
    using nlohmann::json;
    json j;
    j["tool"] = "tamvoro";
    j["version"] = TAMVORO_VERSION;
    j["command"] = r.command_line;
    j["date"] = result_date();
    j["inputs"] = inputs_of(r);
    // Method and error limit appear only when set; "" and 0 leave their keys out of the record.
    if (!r.method.empty()) j["reduction"]["method"] = r.method;
    if (r.error_limit > 0) j["validation"]["error_limit"] = r.error_limit;
    j["cases"] = json::array();
    for (const auto& c : r.cases) {
        json e = {{"name", c.name}, {"status", c.failed ? "failed" : "ok"}};
        if (c.failed) {
            e["time_s"] = c.fail_time;
            e["message"] = c.message;
        }
        e["steps"] = c.steps;
        e["rhs"] = c.rhs;
        e["jacobians"] = c.jacobians;
        e["factorizations"] = c.factorizations;
        e["seconds"] = c.seconds;
        j["cases"].push_back(e);
    }
    return j.dump(2) + "\n";
}

} // namespace tv::workflow
