#include "QaldrenUpdate.h"

// The one application object.
static QaldrenUpdateApp theApp;

int main(int argc, char** argv)
{
    return theApp.Run(argc, argv);
}
