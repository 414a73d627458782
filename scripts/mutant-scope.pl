#!/usr/bin/perl
# SPDX-License-Identifier: Apache-2.0
# Finds where a mutant of scripts/mutants.txt applies and applies it, for scripts/mutants.sh.
# A mutant names a definition of the C++ sources under src/: a function (`cleanMask`,
# `DisplayWindows::drawReport`, `main`), a class or struct (`DisplayWindows`), or a constant
# (`kEscKey`); the function's span runs from its name through its parameters, its member
# initialisers and its body, a class's over its body, a constant's to the end of its statement.
# A name may leave out the classes around it (`drawReport`) while it names one definition alone.
# A name with a "/" is a file under the tree, whole.
#
#   mutant-scope.pl apply ROOT WHERE OUT
#     OLD and NEW in the environment: replaces the one occurrence of OLD in WHERE's span with NEW
#     and writes the file's whole text to OUT ("-": the file itself). Prints the file's path
#     under ROOT. OLD matches whatever its spacing and line breaks: its words and symbols in
#     order, any white space between them (some between two words).
#   mutant-scope.pl enclosing ROOT FILE
#     OLD in the environment: the shortest name of the innermost definition around OLD's one
#     occurrence in FILE (under ROOT) that names it alone and holds OLD once; FILE itself when
#     none does.
# Exit status 1, with the reason on standard output, when WHERE names no definition or several,
# or OLD does not occur exactly once in its span.
use strict;
use warnings;
use File::Find;

my %keyword = map { $_ => 1 } qw(if for while switch return sizeof catch decltype alignof
  noexcept throw static_cast const_cast reinterpret_cast dynamic_cast static_assert defined
  alignas typeid operator do else case);

# The text with its comments and its string and character literals blanked, every character
# kept in place.
sub masked {
  my ($text) = @_;
  $text =~ s{(//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')}{
    (my $blank = $1) =~ s/[^\n]/ /g; $blank }gse;
  return $text;
}

# The position of the bracket that closes the one at `open`, counting (), [] and {} alike.
sub close_of {
  my ($m, $open) = @_;
  my $depth = 0;
  for (my $i = $open; $i < length $m; ++$i) {
    my $c = substr($m, $i, 1);
    if ($c eq '(' || $c eq '[' || $c eq '{') {
      ++$depth;
    } elsif ($c eq ')' || $c eq ']' || $c eq '}') {
      return $i if --$depth == 0;
    }
  }
  return -1;
}

# The definitions of a file's text: [name with its classes, start, end (inclusive)].
sub definitions {
  my ($text) = @_;
  my $m = masked($text);
  my (@classes, @functions, @constants);
  while ($m =~ /\b(?:class|struct)\s+(\w+)[^;{}()<>]*\{/g) {
    my $open = $+[0] - 1;
    push @classes, [$1, $-[0], close_of($m, $open)];
    pos($m) = $open + 1;
  }
  my $around = sub {  # the classes around a position, outermost first
    my ($at) = @_;
    my @names = map { $_->[0] } sort { $a->[1] <=> $b->[1] }
      grep { $_->[1] < $at && $at < $_->[2] } @classes;
    return join('', map { "$_\::" } @names);
  };
  pos($m) = 0;
  while ($m =~ /(?<![\w.>:~])((?:\w+\s*::\s*)*~?\w+)\s*\(/g) {
    my ($name, $start, $open) = ($1, $-[1], $+[0] - 1);
    my $resume = $open + 1;
    (my $last = $name) =~ s/.*:://;
    my $close = $keyword{$last} ? -1 : close_of($m, $open);
    my $body = -1;
    if ($close >= 0) {
      my $after = substr($m, $close + 1, 4000);
      if ($after =~ /^\s*(?:(?:const|noexcept|override|final|mutable)\b\s*)*\{/) {
        $body = $close + $+[0];
      } elsif ($after =~ /^\s*(?:(?:const|noexcept)\b\s*)*:(?!:)/) {
        # Member initialisers, name(...) or name{...} and commas, then the body.
        my $p = $close + 1 + $+[0];
        while (substr($m, $p, 400) =~ /^\s*[\w:]+\s*([({])/) {
          my $end = close_of($m, $p + $-[1]);
          last if $end < 0;
          $p = $end + 1;
          if (substr($m, $p, 400) =~ /^\s*,/) {
            $p += $+[0];
          } elsif (substr($m, $p, 400) =~ /^\s*\{/) {
            $body = $p + $+[0] - 1;
            last;
          } else {
            last;
          }
        }
      }
    }
    if ($body >= 0) {
      (my $written = $name) =~ s/\s+//g;
      my $end = close_of($m, $body);
      push @functions, [$around->($start) . $written, $start, $end];
      $resume = $end + 1;
    }
    pos($m) = $resume;
  }
  my $inFunction = sub {
    my ($at) = @_;
    return grep { $_->[1] <= $at && $at <= $_->[2] } @functions;
  };
  pos($m) = 0;
  while ($m =~ /\b(?:constexpr|const)\b/g) {
    my $at = $-[0];
    next if $inFunction->($at);
    next unless substr($m, $at, 400) =~ /^[^;{}()]*?\b(\w+)\s*(?:\[[^\]]*\]\s*)?[=({]/;
    my ($name, $nameAt) = ($1, $at + $-[1]);
    next if $inFunction->($nameAt);
    my $end = $nameAt;
    while ($end < length $m && substr($m, $end, 1) ne ';') {
      my $c = substr($m, $end, 1);
      $end = close_of($m, $end) if $c eq '(' || $c eq '[' || $c eq '{';
      last if $end < 0;
      ++$end;
    }
    push @constants, [$around->($nameAt) . $name, $nameAt, $end]
      unless grep { $_->[1] == $nameAt } @constants;  # "const char* const k = ..."
  }
  return (map({ [$_->[0], $_->[1], $_->[2]] } @classes), @functions, @constants);
}

# OLD as a pattern: its words and symbols in order, white space between them.
sub pattern {
  my ($old) = @_;
  my @tokens = $old =~ /(\w+|\S)/g;
  die "an empty text\n" unless @tokens;
  my $last = shift @tokens;
  my $re = quotemeta($last);
  for my $token (@tokens) {
    $re .= ($last =~ /\w$/ && $token =~ /^\w/) ? "\\s+" : "\\s*";
    $re .= quotemeta($token);
    $last = $token;
  }
  return qr/$re/;
}

sub slurp {
  my ($path) = @_;
  open(my $in, "<", $path) or die "$path: $!\n";
  local $/;
  my $text = <$in>;
  close($in);
  return $text;
}

# Every definition under ROOT/src: [name, file under ROOT, start, end].
my %cache;
sub all_definitions {
  my ($root) = @_;
  return @{$cache{$root}} if $cache{$root};
  my @files;
  find({ wanted => sub { push @files, $File::Find::name if /\.(?:cpp|hpp|h)$/ }, no_chdir => 1 },
       "$root/src");
  my @all;
  for my $path (sort @files) {
    (my $file = $path) =~ s{^\Q$root\E/}{};
    push @all, map { [$_->[0], $file, $_->[1], $_->[2]] } definitions(slurp($path));
  }
  $cache{$root} = \@all;
  return @all;
}

# The definitions WHERE names: its whole name, or its last parts after a "::".
sub named {
  my ($root, $where) = @_;
  return grep { $_->[0] eq $where || substr($_->[0], -length("::$where")) eq "::$where" }
    all_definitions($root);
}

sub count_in {
  my ($text, $start, $end, $re) = @_;
  my $span = substr($text, $start, $end - $start + 1);
  my $count = () = $span =~ /$re/g;
  return $count;
}

my ($mode, $root, $arg, $out) = @ARGV;
die "usage: mutant-scope.pl apply ROOT WHERE OUT | enclosing ROOT FILE\n"
  unless defined $arg && ($mode eq 'apply' ? defined $out : $mode eq 'enclosing');
my $re = pattern($ENV{OLD} // '');

if ($mode eq 'apply') {
  my @spans;  # [file, start, end]
  if ($arg =~ m{/}) {
    @spans = ([$arg, 0, length(slurp("$root/$arg")) - 1]);
  } else {
    @spans = map { [$_->[1], $_->[2], $_->[3]] } named($root, $arg);
    if (!@spans) {
      print "$arg names no definition under src/\n";
      exit 1;
    }
  }
  # Several definitions of one name (overloads): the text must occur once among them all.
  my @hits = grep { count_in(slurp("$root/$_->[0]"), $_->[1], $_->[2], $re) } @spans;
  my $count = 0;
  $count += count_in(slurp("$root/$_->[0]"), $_->[1], $_->[2], $re) for @hits;
  if ($count != 1) {
    print "its text occurs $count times in $arg (",
      join(", ", map { $_->[0] } @spans), "), not once\n";
    exit 1;
  }
  my ($file, $start, $end) = @{$hits[0]};
  my $text = slurp("$root/$file");
  my $span = substr($text, $start, $end - $start + 1);
  $span =~ /$re/;
  substr($text, $start + $-[0], $+[0] - $-[0]) = $ENV{NEW} // '';
  my $target = $out eq '-' ? "$root/$file" : $out;
  open(my $to, ">", $target) or die "$target: $!\n";
  print $to $text;
  close($to);
  print "$file\n";
  exit 0;
}

my $text = slurp("$root/$arg");
my $count = () = $text =~ /$re/g;
if ($count != 1) {
  print "its text occurs $count times in $arg, not once\n";
  exit 1;
}
$text =~ /$re/;
my ($at, $to) = ($-[0], $+[0] - 1);
my @around = sort { ($a->[3] - $a->[2]) <=> ($b->[3] - $b->[2]) }
  grep { $_->[1] eq $arg && $_->[2] <= $at && $to <= $_->[3] } all_definitions($root);
# The shortest name that names the definition alone; else, for an overload, the shortest whose
# definitions hold the text once among them.
my $inAll = sub {
  my $n = 0;
  $n += count_in(slurp("$root/$_->[1]"), $_->[2], $_->[3], $re) for named($root, $_[0]);
  return $n;
};
for my $alone (1, 0) {
  for my $definition (@around) {
    next unless count_in($text, $definition->[2], $definition->[3], $re) == 1;
    my @parts = split /::/, $definition->[0];
    for my $n (reverse 0 .. $#parts) {
      my $name = join('::', @parts[$n .. $#parts]);
      my @found = named($root, $name);
      my $itself = @found == 1 && $found[0][1] eq $arg && $found[0][2] == $definition->[2];
      if ($alone ? $itself : $inAll->($name) == 1) {
        print "$name\n";
        exit 0;
      }
    }
  }
}
print "$arg\n";
exit 0;
