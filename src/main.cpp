// Quorvel's entry point: the start-up order and the choice of interface live in ui/startup.

#include "ui/startup.h"

int main(int argc, char** argv) { return ui::startup::run(argc, argv); }
