#include "src/startup.hpp"

int main(int argc, char** argv) {
    velmo::app_main(argc, argv);
}
