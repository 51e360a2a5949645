! Writes the cross-language fixture with the tamvoro_io module into the
! directory given as argument: the arrays of write_fixture.py, by the same
! formula, so that the files agree byte for byte.
program write_fixture
  use, intrinsic :: iso_fortran_env, only: real64, error_unit
  use tamvoro_io
  implicit none
  integer, parameter :: nspec = 3, nreac = 5
  real(real64) :: deltanu(nspec, nreac), wki(nreac, nspec), rates(nreac), jac(nspec, nspec), col(nreac, 1)
  character(len=4) :: names(nspec) = [character(len=4) :: 'O3', 'NO', 'NO2']
  character(len=4096) :: dir
  integer :: ios
  character(len=300) :: msg

  if (command_argument_count() /= 1) then
    write (error_unit, '(a)') 'usage: write_fixture DIR'
    error stop 2
  end if
  call get_command_argument(1, dir)

  call fill(deltanu, 0)
  call fill(wki, 1)
  call fill(col, 2)
  rates = col(:, 1)
  rates(5) = huge(1.0_real64)
  call fill(jac, 3)

  call tamvoro_write_spec_kpp(trim(dir) // '/SPEC_KPP.txt', names)
  call tamvoro_write_deltanu(trim(dir) // '/DELTANU.dat', deltanu)
  call tamvoro_write_rates(trim(dir) // '/RATESWIJ_0001.dat', 43200.5_real64, 298.15_real64, wki, rates, jac)

  ! A refused argument comes back in iostat and errmsg instead of stopping.
  call tamvoro_write_rates(trim(dir) // '/refused.dat', 0.0_real64, 0.0_real64, jac, rates, jac, &
                           iostat=ios, errmsg=msg)
  if (ios /= tamvoro_bad_argument) error stop 'a wki of the wrong shape was not refused'
  write (*, '(a)') trim(msg)

contains

  ! Entry (i, j) from 0 is ((i + 1) * 1.25e-3 - j * 0.5) + a * 1000; the
  ! first four in storage order are the special values.
  subroutine fill(t, a)
    real(real64), intent(out) :: t(:, :)
    integer, intent(in) :: a
    real(real64), parameter :: specials(4) = [1.0e-300_real64, -0.0_real64, 1.0000000000000002_real64, &
                                              nearest(0.0_real64, 1.0_real64)]
    integer :: i, j, n
    do j = 1, size(t, 2)
      do i = 1, size(t, 1)
        t(i, j) = (real(i, real64) * 1.25e-3_real64 - real(j - 1, real64) * 0.5_real64) + real(a, real64) * 1000.0_real64
      end do
    end do
    do n = 1, 4
      i = mod(n - 1, size(t, 1)) + 1
      j = (n - 1) / size(t, 1) + 1
      t(i, j) = specials(n)
    end do
  end subroutine fill

end program write_fixture
