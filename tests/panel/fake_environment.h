// A panel_environment without files or modules, for the tests: the four gauges as modules.table
// tells them, renamed copies of them (pitchnudge2 is pitchnudge), a few broken modules, and the
// backgrounds it is given.
#pragma once

#include <fstream>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lang/panel_lint.h"
#include "base/text.h"

class fake_environment : public panel::panel_environment {
public:
    // file (without extension, any case) -> facts; facts.path carries the extension
    std::map<std::string, panel::module_facts> modules;
    // file (any case) -> why the file found is no gauge module
    std::map<std::string, std::string> broken;
    std::map<std::string, panel::pixel_size> backgrounds;
    // Companion modules by name (any case): where found, and whether only among the stand-ins.
    // A module imports from those its facts name; every other one is nowhere.
    std::map<std::string, std::string> companions, stand_ins;
    std::map<std::string, std::string> broken_companions;  // name (any case) -> why it is no module
    // Files asked for more than once (the lint promises to ask once per file).
    std::vector<std::string> asked_again;

    // The words of a line of a table (tests/tables/table.py's format): blank-separated, a word in
    // double quotes holding blanks, a word that starts with # starting a comment.
    static std::vector<std::string> table_words(const std::string &line) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string word; in >> std::ws && in.peek() != '#' && in >> std::quoted(word);) words.push_back(word);
        return words;
    }

    // Reads modules.table: its columns file, name, default width, background WxH.
    static fake_environment from_table(const std::string &path) {
        std::ifstream in(path);
        if (!in) throw std::runtime_error("cannot read " + path);
        fake_environment env;
        std::vector<std::string> columns;
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const std::vector<std::string> words = table_words(line);
            if (words.empty()) continue;
            if (columns.empty()) {
                columns = words;
                continue;
            }
            if (words.size() != columns.size())
                throw std::runtime_error(path + ":" + std::to_string(number) + ": " + std::to_string(words.size()) +
                                         " words for the " + std::to_string(columns.size()) + " columns");
            std::map<std::string, std::string> row;
            for (size_t i = 0; i < words.size(); ++i) row[columns[i]] = words[i];
            const std::string &file = row["file"], &size = row["background"];
            panel::module_facts f;
            f.path = "gauges/" + file;
            f.gauge_name = row["name"];
            f.default_width = std::stoi(row["width"]);
            f.background.width = std::stoi(size.substr(0, size.find('x')));
            f.background.height = std::stoi(size.substr(size.find('x') + 1));
            env.modules[panel::text::lower(file.substr(0, file.rfind('.')))] = f;
        }
        if (env.modules.empty()) throw std::runtime_error(path + " lists no module");
        return env;
    }

    panel::module_lookup module(const std::string &file) override {
        const std::string key = panel::text::lower(file);
        if (!asked_.insert(key).second) asked_again.push_back(file);
        panel::module_lookup m;
        if (auto b = broken.find(key); b != broken.end()) {
            m.looked_in = { "panel/" + file + ".gau" };
            m.problem = b->second;
            return m;
        }
        // A copy under another name: the name with a number after it.
        std::string base = key;
        while (!base.empty() && base.back() >= '0' && base.back() <= '9') base.pop_back();
        for (const std::string &name : { key, base })
            if (auto f = modules.find(name); f != modules.end()) {
                panel::module_facts facts = f->second;
                facts.path = "gauges/" + file + facts.path.substr(facts.path.rfind('.'));
                m.facts = facts;
                return m;
            }
        m.looked_in = { "panel/" + file + ".gau", "gauges/" + file + ".gau" };
        return m;
    }

    panel::companion_lookup companion(const panel::module_facts &importer, const std::string &name) override {
        const std::string key = panel::text::lower(name);
        const std::string folder = importer.path.substr(0, importer.path.rfind('/') + 1);
        panel::companion_lookup c;
        c.looked_in = { folder + name, "panel/" + name, "stand-ins/" + name };
        if (auto f = companions.find(key); f != companions.end()) c.found = true, c.path = f->second;
        if (auto f = stand_ins.find(key); f != stand_ins.end()) c.found = c.stand_in = true, c.path = f->second;
        if (auto f = broken_companions.find(key); f != broken_companions.end())
            c.found = true, c.path = folder + name, c.problem = f->second;
        return c;
    }

    panel::background_lookup background(const std::string &file) override {
        panel::background_lookup b;
        b.path = "panel/" + file;
        if (auto f = backgrounds.find(panel::text::lower(file)); f != backgrounds.end())
            b.size = f->second;
        else
            b.problem = "there is no such file";
        return b;
    }

private:
    std::set<std::string> asked_;
};
