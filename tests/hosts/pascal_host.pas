{ A Free Pascal program that prints the seconds since the epoch as Free
  Pascal's runtime reads them, by a system call of its own; built with
  LINK_LIBC it links libc too, as a program that uses threads does. }
program pascal_host;

uses {$ifdef LINK_LIBC}cthreads, {$endif}BaseUnix, Unix;

var
  now: TTimeVal;

begin
  if fpgettimeofday(@now, nil) <> 0 then
    halt(1);
  writeln(now.tv_sec);
end.
