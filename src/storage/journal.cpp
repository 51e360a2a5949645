/*
 * Turns a finished case's outcome into one line of JSON and back, so that an interrupted run can
 * be continued. The field readers check presence and type and throw Unreadable; read_journal_line
 * catches it and hands the reason to its caller, which stops at the first line refused. Writer and
 * reader share the field names, so a change to one needs the same change in the other. The retries
 * have their own pair of converters, whose writing half also serves run.json.
 */
#include "storage/journal.hpp"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

namespace tv::workflow {

namespace {

using nlohmann::json;

// Why a line cannot be taken, thrown by the readers of its fields.
struct Unreadable {
    // Worded to stand in parentheses after "cannot be read", as in: it has no "steps".
    std::string why;
};

// The reference points into e, which must outlive it.
const json& field(const json& e, const std::string& name)
{
    const auto it = e.find(name);
    if (it == e.end()) throw Unreadable{"it has no \"" + name + "\""};
    return *it;
}

// Being noreturn, it lets count_of end without a return after the call.
[[noreturn]] void wrong(const std::string& name, const json& v, const std::string& what)
{
    throw Unreadable{"\"" + name + "\": " + v.dump() + " is not " + what};
}

// Only a whole number from 0 to the largest long: converting any other
// (1e30, -1, 2.5) to a count is undefined or wrong.
long count_of(const json& e, const std::string& name)
{
    const json& v = field(e, name);
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<long>::max());
    // The parser stores -1 as signed and 2.5 or 1e30 as floating point, so only a non-negative
    // integer passes the first test; 5.0 is refused too. The comparison is made in 64 unsigned
    // bits, before the cast could overflow.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= most) return static_cast<long>(v.get<std::uint64_t>());
    wrong(name, v, "a count");
}

double number_of(const json& e, const std::string& name)
{
    const json& v = field(e, name);
    // Whole numbers pass as well. A null, which the library writes for NaN or infinity, does not.
    if (!v.is_number()) wrong(name, v, "a number");
    return v.get<double>();
}

std::string text_of(const json& e, const std::string& name)
{
    const json& v = field(e, name);
    if (!v.is_string()) wrong(name, v, "a string");
    return v.get<std::string>();
}

bool flag_of(const json& e, const std::string& name)
{
    const json& v = field(e, name);
    if (!v.is_boolean()) wrong(name, v, "true or false");
    return v.get<bool>();
}

// A file the run wrote: a plain path below its folder, as written.
bool plain_path(const std::string& s)
{
    const std::filesystem::path p(s);
    // The empty test must come first, since begin() of an empty path cannot be dereferenced.
    // "a/../b" and "./a" differ from their normal form; "../a" and "." equal theirs and need tests
    // of their own.
    return !s.empty() && s != "." && p.is_relative() && p.lexically_normal().generic_string() == s &&
           *p.begin() != "..";
}

std::vector<std::string> files_of(const json& e)
{
    const json& v = field(e, "files");
    if (!v.is_array()) wrong("files", v, "a list of files");
    std::vector<std::string> files;
    for (const json& f : v) {
        // One bad entry refuses the whole line. An empty list is accepted.
        if (!f.is_string() || !plain_path(f.get<std::string>())) wrong("files", f, "a file below the folder");
        files.push_back(f.get<std::string>());
    }
    return files;
}

} // namespace

// A case's retries as run.json and the journal hold them.
json retries_json(const std::vector<RetryOutcome>& retries)
{
    json a = json::array();
    for (const RetryOutcome& r : retries)
        a.push_back({{"from_s", r.from},
                     {"to_s", r.to},
                     {"failed_at_s", r.failed_at},
                     {"why", r.why},
                     {"rtol", r.rtol},
                     {"atol", r.atol},
                     {"recovered", r.recovered}});
    return a;
}

RetryOutcome retry_of_json(const json& x)
{
    // The values are matched to RetryOutcome's members by position, so their order must follow the
    // struct's. A missing or mistyped field throws the library's own exception, not Unreadable.
    return {x.at("from_s").get<double>(),   x.at("to_s").get<double>(), x.at("failed_at_s").get<double>(),
            x.at("why").get<std::string>(), x.at("rtol").get<double>(), x.at("atol").get<double>(),
            x.at("recovered").get<bool>()};
}

std::string journal_line(const CaseOutcome& c, const std::vector<std::string>& files)
{
    json e = {{"name", c.name},           {"failed", c.failed},
              {"fail_time", c.fail_time}, {"message", c.message},
              {"steps", c.steps},         {"rhs", c.rhs},
              {"jacobians", c.jacobians}, {"factorizations", c.factorizations},
              {"seconds", c.seconds},     {"skeletal_seconds", c.skeletal_seconds},
              {"units", c.units},         {"files", files}};
    if (!c.retries.empty()) e["retries"] = retries_json(c.retries);
    // Without an indent, dump stays on one line and escapes a newline inside a message, so the
    // final newline marks a complete line.
    return e.dump() + "\n";
}

// On failure e may be partly filled, and retries are appended to what it holds, so pass a fresh
// entry for each line.
bool read_journal_line(const std::string& line, JournalEntry& e, std::string& why)
{
    json j;
    try {
        j = json::parse(line);
    } catch (const json::exception&) {
        why = "it is not JSON";
        return false;
    }
    // Valid JSON such as 7 or [] gets this far.
    if (!j.is_object()) {
        why = "it is not a JSON object";
        return false;
    }
    try {
        CaseOutcome& c = e.outcome;
        c.name = text_of(j, "name");
        c.failed = flag_of(j, "failed");
        c.fail_time = number_of(j, "fail_time");
        c.message = text_of(j, "message");
        c.steps = count_of(j, "steps");
        c.rhs = count_of(j, "rhs");
        c.jacobians = count_of(j, "jacobians");
        c.factorizations = count_of(j, "factorizations");
        c.seconds = number_of(j, "seconds");
        c.skeletal_seconds = number_of(j, "skeletal_seconds");
        c.units = text_of(j, "units");
        // Absent when the case had no retries, as journal_line leaves the field out then.
        if (j.contains("retries"))
            for (const json& x : j.at("retries")) c.retries.push_back(retry_of_json(x));
        e.files = files_of(j);
    } catch (const Unreadable& u) {
        why = u.why;
        return false;
    } catch (const json::exception&) {
        // The other fields are type-checked before conversion, so an exception of the library's
        // own points to the retries.
        why = "its \"retries\" are not as written";
        return false;
    }
    return true;
}

} // namespace tv::workflow
