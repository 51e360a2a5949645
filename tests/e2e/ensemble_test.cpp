// Ensembles through the executable: one member simulates as the plain case,
// the NetCDF file holds what the CSV files hold, and the held-out members
// never reach the datasets of sample and tune but are validated.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <map>
#include <netcdf.h>
#include <set>
#include <sstream>

#include "tvt/support.hpp"

using namespace tvt;

namespace {

void copy_methane_ethene(const fs::path& dir, const std::string& ensemble)
{
    const fs::path ex = TAMVORO_EXAMPLE;
    fs::create_directories(dir / "input");
    write_file(dir / "project.toml", read_file(ex / "project.toml") + ensemble);
    fs::copy_file(ex / "input/SPECIES.spc", dir / "input/SPECIES.spc");
    fs::copy_file(ex / "input/REACTIONS.eqn", dir / "input/REACTIONS.eqn");
}

std::vector<std::string> cells(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream row(line);
    std::string v;
    while (std::getline(row, v, ',')) out.push_back(v);
    return out;
}

// The names of the cases a command's run.json records.
std::set<std::string> recorded_cases(const fs::path& run_json)
{
    std::set<std::string> out;
    for (const auto& l : lines_of(read_file(run_json))) {
        const auto at = l.find("\"name\": \"member_");
        if (at != std::string::npos) out.insert(l.substr(at + 9, 11));
    }
    return out;
}

const char* const ranges = R"(temperature = [285, 305]
relative_humidity = [40, 80]
initial.NO2 = { range = [0.3, 3], scale = "log" }
)";

void nc_ok(int status) { ASSERT_EQ(status, NC_NOERR) << nc_strerror(status); }

std::string text_attribute(int id, int var, const char* name)
{
    std::size_t n = 0;
    if (nc_inq_attlen(id, var, name, &n) != NC_NOERR) return "<none>";
    std::string s(n, '\0');
    nc_get_att_text(id, var, name, s.data());
    return s;
}

} // namespace

TEST(EnsembleRun, OneMemberSimulatesAsThePlainCase)
{
    TempDir w("ens-one");
    copy_methane_ethene(w.d, "\n[ensemble]\nmembers = 1\nbase = \"polluted\"\n");
    write_file(w.d / "plain.toml", read_file(fs::path(TAMVORO_EXAMPLE) / "project.toml"));
    RunResult plain = run_args(w.d, "simulate plain.toml --output plain");
    ASSERT_EQ(plain.status, 0) << plain.err;
    RunResult one = run_args(w.d, "simulate project.toml --output one");
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.log, "one/simulate: 1 case simulated\n");
    EXPECT_EQ(read_file(w.d / "one/simulate/member_0001.csv"), read_file(w.d / "plain/simulate/polluted.csv"));
    EXPECT_EQ(read_file(w.d / "one/simulate/member_0001_environment.csv"),
              read_file(w.d / "plain/simulate/polluted_environment.csv"));
}

TEST(EnsembleRun, NetcdfHoldsWhatTheCsvFilesHold)
{
    TempDir w("ens-nc");
    copy_methane_ethene(w.d, std::string("\n[ensemble]\nmembers = 4\nseed = 5\nholdout = 0.5\nbase = \"polluted\"\n") +
                                 ranges);
    RunResult csv = run_args(w.d, "simulate project.toml --output csv");
    ASSERT_EQ(csv.status, 0) << csv.err;
    RunResult nc = run_args(w.d, "simulate project.toml --output nc --format netcdf");
    ASSERT_EQ(nc.status, 0) << nc.err;
    EXPECT_EQ(nc.log, "nc/simulate: 4 cases simulated\n");
    EXPECT_FALSE(fs::exists(w.d / "nc/simulate/member_0001.csv"));
    EXPECT_NE(read_file(w.d / "nc/simulate/run.json").find("simulation.nc"), std::string::npos);

    int id = -1;
    nc_ok(nc_open((w.d / "nc/simulate/simulation.nc").c_str(), NC_NOWRITE, &id));
    int format = 0;
    nc_ok(nc_inq_format(id, &format));
    EXPECT_EQ(format, NC_FORMAT_NETCDF4);
    int var = -1;
    nc_ok(nc_inq_varid(id, "concentration", &var));
    int ndims = 0, dims[NC_MAX_VAR_DIMS];
    nc_ok(nc_inq_var(id, var, nullptr, nullptr, &ndims, dims, nullptr));
    ASSERT_EQ(ndims, 3);
    std::vector<std::string> dim_names;
    std::vector<std::size_t> len(3);
    for (int d = 0; d < 3; ++d) {
        char name[NC_MAX_NAME + 1];
        nc_ok(nc_inq_dim(id, dims[d], name, &len[static_cast<std::size_t>(d)]));
        dim_names.push_back(name);
    }
    EXPECT_EQ(dim_names, (std::vector<std::string>{"case", "time", "species"}));
    const auto header = cells(lines_of(read_file(w.d / "csv/simulate/member_0001.csv")).front());
    EXPECT_EQ(len[0], 4u);
    EXPECT_EQ(len[2], header.size() - 1);
    EXPECT_EQ(text_attribute(id, var, "units"), "ppb");
    int tvar = -1, tempvar = -1;
    nc_ok(nc_inq_varid(id, "time", &tvar));
    nc_ok(nc_inq_varid(id, "temperature", &tempvar));
    EXPECT_EQ(text_attribute(id, tvar, "units"), "s");
    EXPECT_EQ(text_attribute(id, tempvar, "units"), "K");

    // Names of cases and species.
    int names_var = -1;
    nc_ok(nc_inq_varid(id, "species_name", &names_var));
    std::vector<char*> species(len[2]);
    nc_ok(nc_get_var_string(id, names_var, species.data()));
    for (std::size_t s = 0; s < len[2]; ++s) EXPECT_EQ(species[s], header[s + 1]);
    nc_free_string(species.size(), species.data());
    nc_ok(nc_inq_varid(id, "case_name", &names_var));
    std::vector<char*> cases(4);
    nc_ok(nc_get_var_string(id, names_var, cases.data()));
    int held_var = -1;
    nc_ok(nc_inq_varid(id, "holdout", &held_var));
    std::vector<signed char> held(4);
    nc_ok(nc_get_var_schar(id, held_var, held.data()));
    EXPECT_EQ(held[0] + held[1] + held[2] + held[3], 2);

    // Every value as the CSV files give it, to the last bit.
    for (std::size_t c = 0; c < 4; ++c) {
        const std::string name = cases[c];
        EXPECT_EQ(name, "member_000" + std::to_string(c + 1));
        const auto rows = lines_of(read_file(w.d / ("csv/simulate/" + name + ".csv")));
        const auto env = lines_of(read_file(w.d / ("csv/simulate/" + name + "_environment.csv")));
        ASSERT_EQ(rows.size() - 1, len[1]);
        std::vector<double> v(len[1] * len[2]), t(len[1]), temperature(len[1]);
        const std::size_t start[3] = {c, 0, 0}, count[3] = {1, len[1], len[2]};
        nc_ok(nc_get_vara_double(id, var, start, count, v.data()));
        nc_ok(nc_get_vara_double(id, tvar, start, count, t.data()));
        nc_ok(nc_get_vara_double(id, tempvar, start, count, temperature.data()));
        std::size_t differ = 0;
        for (std::size_t k = 0; k < len[1]; ++k) {
            const auto row = cells(rows[k + 1]);
            EXPECT_EQ(t[k], std::stod(row[0]));
            EXPECT_EQ(temperature[k], std::stod(cells(env[k + 1])[1]));
            for (std::size_t s = 0; s < len[2]; ++s) differ += v[k * len[2] + s] != std::stod(row[s + 1]);
        }
        EXPECT_EQ(differ, 0u) << name;
    }
    nc_free_string(cases.size(), cases.data());
    nc_close(id);

    RunResult bad = run_args(w.d, "simulate project.toml --output bad --format hdf5");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--format"), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(w.d / "bad"));
}

TEST(EnsembleRun, HeldOutMembersAreValidatedButNeverSampled)
{
    TempDir w("ens-tune");
    copy_methane_ethene(
        w.d, std::string("\n[ensemble]\nmembers = 6\nseed = 11\nholdout = 0.34\nbase = \"polluted\"\n") + ranges);
    RunResult s = run_args(w.d, "sample project.toml");
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.log, "work/sample: 4 cases sampled at 3 times each\n");
    const std::set<std::string> training = recorded_cases(w.d / "work/sample/run.json");
    ASSERT_EQ(training.size(), 4u);
    std::set<std::string> held;
    for (int i = 1; i <= 6; ++i)
        if (!training.count("member_000" + std::to_string(i))) held.insert("member_000" + std::to_string(i));
    ASSERT_EQ(held.size(), 2u);
    RunResult r = run_args(w.d, "reduce project.toml");
    ASSERT_EQ(r.status, 0) << r.err;

    RunResult t = run_args(w.d, "tune project.toml");
    ASSERT_EQ(t.status, 0) << t.err;
    const auto out = lines_of(t.log);
    ASSERT_EQ(out.size(), 3u) << t.log;
    EXPECT_EQ(out[1].rfind("training members: worst error ", 0), 0u) << t.log;
    EXPECT_EQ(out[2].rfind("held-out members: worst error ", 0), 0u) << t.log;
    for (const auto& l : {out[1], out[2]}) EXPECT_NE(l.find("), within the limits"), std::string::npos) << l;
    EXPECT_TRUE(held.count(out[2].substr(out[2].find(" in member_") + 4, 11))) << out[2];
    EXPECT_TRUE(training.count(out[1].substr(out[1].find(" in member_") + 4, 11))) << out[1];
    // The datasets the kept species stand on are the training members' only.
    for (const fs::path& d : {w.d / "work/tune/decisions.csv", w.d / "work/reduce/decisions.csv"}) {
        std::set<std::string> named;
        for (const auto& l : lines_of(read_file(d))) {
            const auto row = cells(l);
            if (row.size() > 6 && row[6].rfind("member_", 0) == 0) named.insert(row[6]);
        }
        EXPECT_FALSE(named.empty()) << d;
        for (const auto& n : named) EXPECT_TRUE(training.count(n)) << n << " in " << d;
    }
    // ... and every member validated.
    std::set<std::string> validated;
    for (const auto& l : lines_of(read_file(w.d / "work/tune/validate/validation.csv"))) {
        const auto row = cells(l);
        if (row.size() > 1 && row[1] != "case") validated.insert(row[1]);
    }
    EXPECT_EQ(validated.size(), 6u);
    // members.csv: each member's set, drawn values and worst error.
    const auto members = lines_of(read_file(w.d / "work/tune/validate/members.csv"));
    ASSERT_EQ(members.size(), 7u);
    EXPECT_EQ(members[0], "member,set,temperature,relative_humidity,initial.NO2,worst_error,worst_species,pass");
    for (std::size_t i = 1; i < members.size(); ++i) {
        const auto row = cells(members[i]);
        ASSERT_EQ(row.size(), 8u) << members[i];
        EXPECT_EQ(row[1], held.count(row[0]) ? "held-out" : "training") << members[i];
        EXPECT_GE(std::stod(row[2]), 285);
        EXPECT_LE(std::stod(row[2]), 305);
        EXPECT_EQ(row[7], "1");
    }
    // validate says the same of tune's mechanism after its table.
    RunResult v = run_args(w.d, "validate project.toml --skeletal work/tune/skeletal_SPECIES.spc --skeletal "
                                "work/tune/skeletal_REACTIONS.eqn");
    ASSERT_EQ(v.status, 0) << v.err;
    const auto table = lines_of(v.log);
    ASSERT_GE(table.size(), 2u);
    // A row per member (six of them), not a column each.
    EXPECT_EQ(
        std::count_if(table.begin(), table.end(), [](const std::string& l) { return l.rfind("member_", 0) == 0; }), 6)
        << v.log;
    EXPECT_EQ(table[table.size() - 2], out[1]);
    EXPECT_EQ(table.back(), out[2]);
    EXPECT_EQ(read_file(w.d / "work/validate/members.csv"), read_file(w.d / "work/tune/validate/members.csv"));
    // run.json records each range's scale, for the report's axes.
    for (const char* run : {"work/tune/run.json", "work/validate/run.json"}) {
        const auto lines = lines_of(read_file(w.d / run));
        std::map<std::string, std::string> scale;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            for (const char* range : {"temperature", "relative_humidity", "initial.NO2"})
                if (lines[i].find(std::string("\"name\": \"") + range + "\"") != std::string::npos)
                    scale[range] = lines[i + 1].substr(lines[i + 1].find(':') + 1);
        EXPECT_EQ(scale["temperature"], " \"linear\"") << run;
        EXPECT_EQ(scale["relative_humidity"], " \"linear\"") << run;
        EXPECT_EQ(scale["initial.NO2"], " \"log\"") << run;
    }
    // The report: the members' worst errors, and against each range.
    RunResult rep = run_args(w.d, "report work");
    ASSERT_EQ(rep.status, 0) << rep.err;
    const std::string page = read_file(w.d / "work/report.html");
    for (const char* id :
         {"tune_validate_ensemble_errors", "tune_validate_ensemble_temperature", "tune_validate_ensemble_initial.NO2"})
        EXPECT_NE(page.find(std::string("<figure id=\"") + id + "\""), std::string::npos) << id;
    const auto dist = lines_of(read_file(w.d / "work/report_tune_validate_ensemble_errors.csv"));
    ASSERT_EQ(dist.size(), 7u);
    EXPECT_EQ(dist[0], "member,set,worst_error");
    for (std::size_t i = 1; i < dist.size(); ++i) {
        const auto row = cells(dist[i]);
        EXPECT_EQ(row[1], held.count(row[0]) ? "held-out" : "training") << dist[i];
    }
}

namespace {

// 150 members, 135 of them training: above the batch format's 99 case
// folders, and an odd count, so that the last folder is filled up.
const char* const large = "\n[ensemble]\nmembers = 150\nseed = 3\nholdout = 0.1\nbase = \"polluted\"\n";

// Every file below dir but run.json, and run.json with its command line,
// date and timings masked.
std::vector<std::pair<std::string, std::string>> result_files(const fs::path& dir)
{
    auto files = snapshot(dir);
    for (auto& [name, text] : files) {
        if (name != "run.json") continue;
        std::string kept;
        bool command = false;
        for (const auto& l : lines_of(text)) {
            if (l.find("\"command\": [") != std::string::npos) command = true;
            if (!command && l.find("\"date\"") == std::string::npos && l.find("\"seconds\"") == std::string::npos)
                kept += l + "\n";
            if (command && l.find(']') != std::string::npos) command = false;
        }
        text = kept;
    }
    return files;
}

// The entries of dir whose names start with a dot, but the lock files:
// staging folders left behind.
std::vector<std::string> hidden_leftovers(const fs::path& dir)
{
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n[0] == '.' && n.find(".lock") == std::string::npos) v.push_back(n);
    }
    return v;
}

} // namespace

// Above 99 training members the datasets are packed whole members to a case
// folder; datasets.csv says where each is; reduce reads them back as the
// members' own, and the batch run on the folder keeps what reduce keeps.
TEST(EnsembleRun, ALargeEnsembleIsPackedIntoTheBatchFormat)
{
    TempDir w("ens-pack");
    copy_methane_ethene(w.d, std::string(large) + ranges);
    RunResult s = run_args(w.d, "sample project.toml");
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.log, "work/sample: 135 cases sampled at 3 times each\n");
    const fs::path sample = w.d / "work/sample";
    // 2 members (6 datasets) a folder in 68 folders; the last holds one member.
    EXPECT_EQ(lines_of(read_file(sample / "input/target.txt"))[1], "4 68 6 2");
    const fs::path last = sample / "input/rates/output_68";
    for (int d = 4; d <= 6; ++d)
        EXPECT_EQ(read_file(last / ("RATESWIJ_000" + std::to_string(d) + ".dat")),
                  read_file(last / "RATESWIJ_0001.dat"));
    EXPECT_FALSE(fs::exists(sample / "input/rates/output_69"));
    const auto map = lines_of(read_file(sample / "datasets.csv"));
    ASSERT_EQ(map.size(), 1u + 68 * 6);
    EXPECT_EQ(map[0], "folder,dataset,case,sample,time_s,repeats");
    const std::set<std::string> training = recorded_cases(sample / "run.json");
    std::set<std::string> mapped;
    for (std::size_t i = 1; i < map.size(); ++i) {
        const auto row = cells(map[i]);
        if (row.size() == 6) { // a repeat
            EXPECT_EQ(row[0], "output_68") << map[i];
            EXPECT_EQ(row[5], "1");
            continue;
        }
        ASSERT_EQ(row.size(), 5u) << map[i];
        mapped.insert(row[2]);
        const std::vector<std::string> times{"28800", "43200", "57600"};
        EXPECT_EQ(row[4], times[std::stoul(row[3]) - 1]) << map[i];
    }
    EXPECT_EQ(mapped, training);
    EXPECT_NE(read_file(sample / "run.json").find("\"cases_per_folder\": 2"), std::string::npos);

    // reduce on the packed folder and on datasets sampled in memory: the
    // same decisions, naming each member's own datasets.
    RunResult r = run_args(w.d, "reduce project.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    RunResult m = run_args(w.d, "reduce project.toml --sample --output memory");
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(lines_of(r.log)[0].substr(r.log.find(':')), lines_of(m.log)[0].substr(m.log.find(':')));
    EXPECT_EQ(read_file(w.d / "work/reduce/decisions.csv"), read_file(w.d / "memory/reduce/decisions.csv"));
    EXPECT_EQ(read_file(w.d / "work/reduce/coefficients.csv"), read_file(w.d / "memory/reduce/coefficients.csv"));
    // The batch run unites the same species and reactions, repeats and all.
    fs::copy(sample, w.d / "batch", fs::copy_options::recursive);
    RunResult b = run_args(w.d / "batch", "run .");
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string kept = lines_of(r.log)[0]; // "...: 40 of 56 species and 110 of 159 reactions kept"
    const std::string species = kept.substr(kept.find(": ") + 2, kept.find(" of ") - kept.find(": ") - 2);
    EXPECT_NE(b.log.find("NUNION SPEC= " + species + "\n"), std::string::npos) << kept << "\n" << b.log;

    // validate per member: the skeletal mechanism of the packed sample, and
    // the detailed one against itself (no error anywhere, so no member's
    // detailed run met another's skeletal one).
    RunResult v = run_args(w.d, "validate project.toml --skeletal work/reduce/skeletal_SPECIES.spc --skeletal "
                                "work/reduce/skeletal_REACTIONS.eqn");
    ASSERT_LE(v.status, 1) << v.err;
    const auto members = lines_of(read_file(w.d / "work/validate/members.csv"));
    EXPECT_EQ(members.size(), 151u);
    RunResult same = run_args(w.d, "validate project.toml --output self --skeletal input/SPECIES.spc --skeletal "
                                   "input/REACTIONS.eqn");
    ASSERT_EQ(same.status, 0) << same.err;
    const auto errors = lines_of(read_file(w.d / "self/validate/validation.csv"));
    EXPECT_EQ(errors.size(), 1u + 150 * 4); // O3 OH NO C2H4
    for (std::size_t i = 1; i < errors.size(); ++i) EXPECT_EQ(cells(errors[i])[2], "0") << errors[i];
}

// A run killed after some members goes on with --resume to the very files
// of a run that was not; a resume from other inputs is refused.
TEST(EnsembleRun, AResumedRunEndsAsAnUninterruptedOne)
{
    TempDir w("ens-resume");
    copy_methane_ethene(w.d, std::string(large) + ranges);
    for (const char* command : {"simulate", "sample"}) {
        SCOPED_TRACE(command);
        const std::string c = command;
        ASSERT_EQ(run_args(w.d, c + " project.toml --output whole").status, 0);
        ::setenv("TAMVORO_TEST_STOP", "kill-after-case-41", 1);
        const RunResult killed = run_args(w.d, c + " project.toml --output cut");
        ::unsetenv("TAMVORO_TEST_STOP");
        EXPECT_EQ(killed.status, 128 + SIGKILL); // the shell's word for its child's death by the signal
        EXPECT_FALSE(fs::exists(w.d / "cut" / c));
        // Resumed, killed again, resumed again.
        ::setenv("TAMVORO_TEST_STOP", "kill-after-case-90", 1);
        const RunResult again = run_args(w.d, c + " project.toml --output cut --resume");
        ::unsetenv("TAMVORO_TEST_STOP");
        EXPECT_EQ(again.status, 128 + SIGKILL);
        EXPECT_NE(again.err.find("--resume: continuing cut/." + c + ".partial-"), std::string::npos) << again.err;
        EXPECT_NE(again.err.find(", where 41 cases were finished"), std::string::npos) << again.err;
        const RunResult resumed = run_args(w.d, c + " project.toml --output cut --resume");
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_NE(resumed.err.find(", where 90 cases were finished"), std::string::npos) << resumed.err;
        EXPECT_TRUE(result_files(w.d / "cut" / c) == result_files(w.d / "whole" / c));
        EXPECT_EQ(hidden_leftovers(w.d / "cut"), std::vector<std::string>{});
    }
    // Given --resume, a run stopped by SIGTERM leaves its finished members
    // for the next --resume (without it, the signal removes them).
    const fs::path pid = w.d / "pid", paused = w.d / "paused";
    ASSERT_EQ(std::system(("cd '" + w.d.string() + "' && TAMVORO_TEST_STOP=pause-after-case-41 TAMVORO_TEST_PAUSED='" +
                           paused.string() + "' '" + TAMVORO_EXE +
                           "' simulate project.toml --output term --resume 2>/dev/null >/dev/null & echo $! > '" +
                           pid.string() + "'")
                              .c_str()),
              0);
    const pid_t run = std::stoi(read_file(pid));
    auto journaled = [&] {
        if (!fs::exists(w.d / "term")) return std::size_t{0};
        for (const auto& e : fs::directory_iterator(w.d / "term"))
            if (fs::exists(e.path() / ".journal")) return lines_of(read_file(e.path() / ".journal")).size();
        return std::size_t{0};
    };
    // Waits for the stop after case 41, however long the machine takes (or
    // for the run's end, should it never stop there).
    while (!fs::exists(paused) && ::kill(run, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(journaled(), 42u); // the key and 41 members
    ::kill(run, SIGTERM);
    while (::kill(run, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const RunResult after_term = run_args(w.d, "simulate project.toml --output term --resume");
    ASSERT_EQ(after_term.status, 0) << after_term.err;
    EXPECT_NE(after_term.err.find(", where 41 cases were finished"), std::string::npos) << after_term.err;
    EXPECT_TRUE(result_files(w.d / "term/simulate") == result_files(w.d / "whole/simulate"));

    // Another draw of the members: the interrupted run is left as it was.
    ::setenv("TAMVORO_TEST_STOP", "kill-after-case-3", 1);
    run_args(w.d, "simulate project.toml --output other");
    ::unsetenv("TAMVORO_TEST_STOP");
    std::string project = read_file(w.d / "project.toml");
    project.replace(project.find("seed = 3"), 8, "seed = 4");
    write_file(w.d / "project.toml", project);
    const RunResult refused = run_args(w.d, "simulate project.toml --output other --resume");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("was made from another project, mechanism, definitions, options or set of members; run "
                               "without --resume to start anew"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(hidden_leftovers(w.d / "other").size(), 1u);
}
