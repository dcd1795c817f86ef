// The program's run, from the command line to the written listing.
#ifndef TVK_DRIVER_H
#define TVK_DRIVER_H

// Process exit statuses: success only when a listing was written in full.
constexpr int EXIT_STATUS_OK = 0;
constexpr int EXIT_STATUS_FAILED = 1;

int run_converter(int argc, char **argv);

#endif
