/*
 * Turns a run.json into a RunFacts, testing for most keys before reading them so that an absent
 * one leaves its field's default. Those defaults carry meaning for the callers: limit_for in
 * report.cpp takes an error_limit of 0 as not recorded and falls back to another limit.
 */
#include "report/run_facts.hpp"

#include <nlohmann/json.hpp>

#include "util/file.hpp"

namespace tv::report {

RunFacts run_facts(const std::string& path)
{
    RunFacts f;
    std::string text, why;
    if (!read_whole(path, text, why)) return f;
    try {
        const nlohmann::json j = nlohmann::json::parse(text);
        if (j.contains("reduction") && j.at("reduction").contains("method"))
            f.method = j.at("reduction").at("method").get<std::string>();
        if (j.contains("validation") && j.at("validation").contains("error_limit"))
            f.error_limit = j.at("validation").at("error_limit").get<double>();
        if (j.contains("validation") && j.at("validation").contains("skip"))
            f.skip = j.at("validation").at("skip").get<double>();
        // Older results record no scales: their ranges are drawn linear.
        if (j.contains("ensemble") && j.at("ensemble").contains("ranges"))
            for (const auto& r : j.at("ensemble").at("ranges"))
                if (r.value("scale", std::string()) == "log") f.log_ranges.push_back(r.value("name", std::string()));
        if (j.contains("cases") && j.at("cases").is_array())
            for (const auto& c : j.at("cases")) {
                CaseFacts cf;
                cf.case_name = c.value("name", std::string());
                cf.units = c.value("units", std::string());
                if (c.contains("seconds")) cf.detailed_seconds = c.at("seconds").get<double>();
                if (c.contains("skeletal_seconds")) cf.skeletal_seconds = c.at("skeletal_seconds").get<double>();
                f.cases.push_back(std::move(cf));
            }
    } catch (const nlohmann::json::exception&) {
        // A fresh value, not f: a wrong type late in the file, say text under seconds, also drops
        // the method and limit read before it, so no half-read facts reach the caller.
        return RunFacts{};
    }
    return f;
}

} // namespace tv::report
