// A Go program for the syscall-mode rows: the date by time.Now(), and the
// length of a 150 ms time.After and a 150 ms time.Sleep by Go's monotonic
// reading.
package main

import (
	"fmt"
	"time"
)

func main() {
	fmt.Println("go", time.Now().Unix())
	start := time.Now()
	<-time.After(150 * time.Millisecond)
	time.Sleep(150 * time.Millisecond)
	fmt.Println("go_sleep_ms", time.Since(start).Milliseconds())
	fmt.Println("go", time.Now().Unix())
}
