// Thin: builds the application object and runs the event loop.
#include "core/App.h"

int main(int argc, char** argv) {
  return App::run(argc, argv);
}
