#include "app/launch/web_renderer.hpp"
#include "app/shell/shell.hpp"

int main(int argc, char** argv) {
  // The web processes inherit the environment: set before anything starts.
  doskel::app::choose_web_renderer();
  return doskel::app::run_shell(argc, argv);
}
