// How a run ended, in one word written to a file that the process starting it names
// (PANELHOST_OUTCOME): show judges the check of a rebuilt file by it, never by what the run's
// messages say, so that rewording one cannot change a verdict. Each word replaces the one before:
// the file holds the last way the run went (a fault on the way out after a scenario held says so).
// Written without the heap, so that the fault handler can say it.
#pragma once
#include <string>

enum class run_outcome {
    unsaid,        // nothing said: the run was killed before it could say anything
    held,          // the scenario ran to its end, every expectation held
    stopped,       // the run stopped with its one line: a refusal, a failed expectation, a fault
    system_fault,  // stopped by a fault in the system's own code (under an emulator, now and then chance)
};

// Opens the file the environment names, which must exist; without one, say_outcome does nothing.
// Called before anything can end the run.
void open_outcome_file();
void say_outcome(run_outcome outcome);
// What a file written so holds: unsaid for an empty file or a word not one of these.
run_outcome read_outcome(const std::string &text);
