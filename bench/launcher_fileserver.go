// Go's standard static file server over a directory, for the launcher benchmark.
// Usage: launcher_fileserver <dir> <addr>
package main

import (
	"log"
	"net/http"
	"os"
)

func main() {
	log.Fatal(http.ListenAndServe(os.Args[2], http.FileServer(http.Dir(os.Args[1]))))
}
