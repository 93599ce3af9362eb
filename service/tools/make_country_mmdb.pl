#!/usr/bin/perl
# Writes a small GeoIP country database with the record layout the core reads
# ({"country": {"iso_code": ...}}), covering loopback and the documentation ranges
# so local tests and the demo get real country answers.
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my $out = shift @ARGV or die "usage: $0 OUTPUT.mmdb\n";

my %types = (
    country  => 'map',
    iso_code => 'utf8_string',
    names    => 'map',
    en       => 'utf8_string',
);

my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version            => 6,
    record_size           => 24,
    database_type         => 'GeoLite2-Country',
    languages             => ['en'],
    description           => { en => 'Pelora local country database' },
    map_key_type_callback => sub { $types{ $_[0] } },
    # Loopback and the documentation ranges are reserved; keep them, they are the point.
    remove_reserved_networks => 0,
    alias_ipv6_to_ipv4       => 1,
);

my @networks = (
    [ '127.0.0.0/8',     'US', 'United States' ],
    [ '192.0.2.0/24',    'CN', 'China' ],
    [ '198.51.100.0/24', 'US', 'United States' ],
    [ '203.0.113.0/24',  'JP', 'Japan' ],
    [ '2001:db8::/32',   'CN', 'China' ],
);

for my $n (@networks) {
    my ( $network, $code, $name ) = @$n;
    $tree->insert_network( $network,
        { country => { iso_code => $code, names => { en => $name } } } );
}

open my $fh, '>:raw', $out or die "cannot write $out: $!\n";
$tree->write_tree($fh);
close $fh or die "cannot close $out: $!\n";
