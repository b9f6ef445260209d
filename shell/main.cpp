// tavoro [FOLDER]: runs the game in FOLDER, or in the current folder.
#include "shell/startup.h"

int main(int argc, char** argv) { RunProgram(argc, argv); }
