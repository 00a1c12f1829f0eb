// The whole program behind main(): reads the command line; for a download,
// builds the run-wide objects in a fixed order, takes the addresses from
// the operands or the clipboard, and hands over to the driver. Also the
// entry of the program's helper processes (conversion workers, the folder
// notification's waiter), chosen by their internal arguments.
#pragma once

namespace tovrin {

// Returns the exit status.
int programMain(int argc, char** argv);

}  // namespace tovrin
