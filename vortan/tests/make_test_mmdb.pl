#!/usr/bin/perl
# Writes a tiny GeoIP database for the core's tests: 127.0.0.0/8 is country "ZZ".
# Usage: make_test_mmdb.pl OUTPUT
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my $output = shift @ARGV or die "usage: $0 OUTPUT\n";
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 6,
    record_size              => 24,
    database_type            => 'Vortan-Test-Country',
    languages                => ['en'],
    description              => { en => 'Test database for the core' },
    remove_reserved_networks => 0,
    map_key_type_callback    => sub {
        { country => 'map', iso_code => 'utf8_string' }->{ $_[0] };
    },
);
$tree->insert_network('127.0.0.0/8', { country => { iso_code => 'ZZ' } });
open my $fh, '>:raw', $output or die "cannot write $output: $!\n";
$tree->write_tree($fh);
close $fh or die "cannot write $output: $!\n";
