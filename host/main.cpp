#include "host/cli.h"

int main(int argc, char** argv) {
    return repman::cli::Main(argc, argv);
}
