// A conversion worker without the lock-down, for the unit tests: the test
// program cannot lock itself down (its sanitizers' runtime would be
// refused), and a copy of it made by fork alone could inherit a lock that
// one of its other threads held, and hang.
#include "imaging/conversion_worker.h"

int main() { return tovrin::conversionWorkerMainUnconfined(); }
