! Writing tamvoro's input files from a Fortran model.
!
! tamvoro_write_spec_kpp  SPEC_KPP.txt: a title, the species count, one name a line
! tamvoro_write_deltanu   DELTANU.dat: deltanu(nspec, nreac), net coefficients
! tamvoro_write_rates     RATESWIJ_DDDD.dat: nspec, nreac, time, temperature,
!                         wki(nreac, nspec), rates(nreac), jac(nspec, nspec)
!
! The binary files are one sequential unformatted record each: a 4-byte
! little-endian length before and after the payload, int32 and real64
! little-endian, arrays first index fastest. They are written as streams
! with explicit lengths, so the bytes do not depend on the compiler's own
! record markers or on the host's byte order.
!
! Every routine takes an optional integer iostat: 0 on success, else the
! I/O status of the failed statement, or tamvoro_bad_argument for arrays of
! inconsistent shapes or a bad name. The optional errmsg then says what went
! wrong. Without iostat an error stops the program with that message.
module tamvoro_io
  use, intrinsic :: iso_fortran_env, only: int8, int32, int64, real64, error_unit
  implicit none
  private

  public :: tamvoro_write_spec_kpp, tamvoro_write_deltanu, tamvoro_write_rates

  !> The iostat of an argument the routines refuse (shapes, names, sizes).
  integer, parameter, public :: tamvoro_bad_argument = 1001

  !> The largest payload a 4-byte signed record length can frame.
  integer(int64), parameter :: max_record = 2147483647_int64

contains

  !> Writes SPEC_KPP.txt. The order of names numbers the species in the
  !> target file, DELTANU.dat and every rate file. Each name is written
  !> without its leading and trailing blanks and must be one non-empty word.
  subroutine tamvoro_write_spec_kpp(path, names, title, iostat, errmsg)
    character(len=*), intent(in) :: path
    character(len=*), intent(in) :: names(:)
    character(len=*), intent(in), optional :: title
    integer, intent(out), optional :: iostat
    character(len=*), intent(inout), optional :: errmsg
    character(len=*), parameter :: where = 'tamvoro_write_spec_kpp'
    character(len=256) :: msg
    integer :: u, ios, i

    if (present(iostat)) iostat = 0
    if (size(names) == 0) then
      call fail(where // ': names is empty; expected at least one species', tamvoro_bad_argument, iostat, errmsg)
      return
    end if
    do i = 1, size(names)
      if (len_trim(adjustl(names(i))) == 0) then
        call fail(where // ': names(' // itoa(i) // ') is blank', tamvoro_bad_argument, iostat, errmsg)
        return
      end if
      if (index(trim(adjustl(names(i))), ' ') > 0) then
        call fail(where // ': names(' // itoa(i) // ') "' // trim(adjustl(names(i))) // &
                  '" holds a blank; a species name is one word', tamvoro_bad_argument, iostat, errmsg)
        return
      end if
    end do

    open (newunit=u, file=path, form='formatted', access='sequential', status='replace', action='write', &
          iostat=ios, iomsg=msg)
    if (ios /= 0) then
      call fail(where // ': cannot create ' // path // ': ' // trim(msg), ios, iostat, errmsg)
      return
    end if
    if (present(title)) then
      write (u, '(a)', iostat=ios, iomsg=msg) trim(title)
    else
      write (u, '(a)', iostat=ios, iomsg=msg) 'SPEC_KPP'
    end if
    if (ios == 0) write (u, '(i0)', iostat=ios, iomsg=msg) size(names)
    do i = 1, size(names)
      if (ios /= 0) exit
      write (u, '(a)', iostat=ios, iomsg=msg) trim(adjustl(names(i)))
    end do
    call finish(u, ios, msg, where, path, iostat, errmsg)
  end subroutine tamvoro_write_spec_kpp

  !> Writes DELTANU.dat from deltanu(i, k), the net coefficient (products
  !> minus reactants) of species i in reaction k.
  subroutine tamvoro_write_deltanu(path, deltanu, iostat, errmsg)
    character(len=*), intent(in) :: path
    real(real64), intent(in) :: deltanu(:, :)
    integer, intent(out), optional :: iostat
    character(len=*), intent(inout), optional :: errmsg
    character(len=*), parameter :: where = 'tamvoro_write_deltanu'
    character(len=256) :: msg
    integer(int64) :: nbytes
    integer :: u, ios

    if (present(iostat)) iostat = 0
    if (size(deltanu) == 0) then
      call fail(where // ': deltanu has shape (' // itoa(size(deltanu, 1)) // ', ' // itoa(size(deltanu, 2)) // &
                '); expected at least one species and one reaction', tamvoro_bad_argument, iostat, errmsg)
      return
    end if
    nbytes = 8_int64 * size(deltanu, kind=int64)
    if (.not. record_fits(where, nbytes, iostat, errmsg)) return

    call open_stream(u, path, where, ios, iostat, errmsg)
    if (ios /= 0) return
    call put_length(u, nbytes, ios, msg)
    if (ios == 0) call put_table(u, deltanu, ios, msg)
    if (ios == 0) call put_length(u, nbytes, ios, msg)
    call finish(u, ios, msg, where, path, iostat, errmsg)
  end subroutine tamvoro_write_deltanu

  !> Writes one rate dataset, RATESWIJ_DDDD.dat.
  !>   time, temp  stored for the record, not used by the run
  !>   wki(k, i)   rate of reaction k as it bears on species i (usually deltanu(i, k) * rates(k))
  !>   rates(k)    net rate of reaction k
  !>   jac(a, b)   d(dc_a/dt)/dc_b
  subroutine tamvoro_write_rates(path, time, temp, wki, rates, jac, iostat, errmsg)
    character(len=*), intent(in) :: path
    real(real64), intent(in) :: time, temp
    real(real64), intent(in) :: wki(:, :), rates(:), jac(:, :)
    integer, intent(out), optional :: iostat
    character(len=*), intent(inout), optional :: errmsg
    character(len=*), parameter :: where = 'tamvoro_write_rates'
    character(len=256) :: msg
    integer(int64) :: nbytes
    integer :: u, ios, nspec, nreac

    if (present(iostat)) iostat = 0
    nreac = size(rates)
    nspec = size(jac, 1)
    if (size(jac, 2) /= nspec) then
      call fail(where // ': jac has shape (' // itoa(size(jac, 1)) // ', ' // itoa(size(jac, 2)) // &
                '); expected a square (nspec, nspec) array', tamvoro_bad_argument, iostat, errmsg)
      return
    end if
    if (nreac == 0 .or. nspec == 0) then
      call fail(where // ': rates (' // itoa(nreac) // ') and jac give nreac = ' // itoa(nreac) // &
                ' and nspec = ' // itoa(nspec) // '; expected at least one of each', tamvoro_bad_argument, iostat, errmsg)
      return
    end if
    if (size(wki, 1) /= nreac .or. size(wki, 2) /= nspec) then
      call fail(where // ': wki has shape (' // itoa(size(wki, 1)) // ', ' // itoa(size(wki, 2)) // &
                '); expected (nreac, nspec) = (' // itoa(nreac) // ', ' // itoa(nspec) // ') from rates (' // &
                itoa(nreac) // ') and jac (' // itoa(nspec) // ', ' // itoa(nspec) // ')', &
                tamvoro_bad_argument, iostat, errmsg)
      return
    end if
    nbytes = 24_int64 + 8_int64 * (size(wki, kind=int64) + size(rates, kind=int64) + size(jac, kind=int64))
    if (.not. record_fits(where, nbytes, iostat, errmsg)) return

    call open_stream(u, path, where, ios, iostat, errmsg)
    if (ios /= 0) return
    call put_length(u, nbytes, ios, msg)
    if (ios == 0) call put_int32(u, int(nspec, int32), ios, msg)
    if (ios == 0) call put_int32(u, int(nreac, int32), ios, msg)
    if (ios == 0) call put_reals(u, [time, temp], ios, msg)
    if (ios == 0) call put_table(u, wki, ios, msg)
    if (ios == 0) call put_reals(u, rates, ios, msg)
    if (ios == 0) call put_table(u, jac, ios, msg)
    if (ios == 0) call put_length(u, nbytes, ios, msg)
    call finish(u, ios, msg, where, path, iostat, errmsg)
  end subroutine tamvoro_write_rates

  ! ------------------------------------------------------------------------

  !> Whether the host stores the low byte first.
  logical function little_endian()
    little_endian = transfer(1_int32, 0_int8) == 1_int8
  end function little_endian

  !> An integer in its shortest decimal form.
  function itoa(n) result(s)
    integer, intent(in) :: n
    character(len=:), allocatable :: s
    character(len=24) :: b
    write (b, '(i0)') n
    s = trim(b)
  end function itoa

  !> Sets iostat and errmsg when given; otherwise writes the message and stops.
  subroutine fail(message, code, iostat, errmsg)
    character(len=*), intent(in) :: message
    integer, intent(in) :: code
    integer, intent(out), optional :: iostat
    character(len=*), intent(inout), optional :: errmsg
    if (present(errmsg)) errmsg = message
    if (present(iostat)) then
      iostat = code
      return
    end if
    write (error_unit, '(a)') message
    error stop 1
  end subroutine fail

  !> False, after fail, when nbytes is more than a record length can say.
  logical function record_fits(where, nbytes, iostat, errmsg)
    character(len=*), intent(in) :: where
    integer(int64), intent(in) :: nbytes
    integer, intent(out), optional :: iostat
    character(len=*), intent(inout), optional :: errmsg
    character(len=24) :: n, top
    record_fits = nbytes <= max_record
    if (record_fits) return
    write (n, '(i0)') nbytes
    write (top, '(i0)') max_record
    call fail(where // ': the record would hold ' // trim(n) // ' bytes; a 4-byte record length frames at most ' // &
              trim(top), tamvoro_bad_argument, iostat, errmsg)
  end function record_fits

  !> Opens path as a new byte stream; ios /= 0, after fail, when it cannot.
  subroutine open_stream(u, path, where, ios, iostat, errmsg)
    integer, intent(out) :: u, ios
    character(len=*), intent(in) :: path, where
    integer, intent(out), optional :: iostat
    character(len=*), intent(inout), optional :: errmsg
    character(len=256) :: msg
    open (newunit=u, file=path, form='unformatted', access='stream', status='replace', action='write', &
          iostat=ios, iomsg=msg)
    if (ios /= 0) call fail(where // ': cannot create ' // path // ': ' // trim(msg), ios, iostat, errmsg)
  end subroutine open_stream

  !> Closes the unit; reports a failed write or close.
  subroutine finish(u, ios, msg, where, path, iostat, errmsg)
    integer, intent(in) :: u
    integer, intent(inout) :: ios
    character(len=*), intent(inout) :: msg
    character(len=*), intent(in) :: where, path
    integer, intent(out), optional :: iostat
    character(len=*), intent(inout), optional :: errmsg
    integer :: cios
    if (ios /= 0) then
      close (u, iostat=cios)
      call fail(where // ': cannot write ' // path // ': ' // trim(msg), ios, iostat, errmsg)
      return
    end if
    close (u, iostat=ios, iomsg=msg)
    if (ios /= 0) call fail(where // ': cannot close ' // path // ': ' // trim(msg), ios, iostat, errmsg)
  end subroutine finish

  !> A record length as a little-endian int32.
  subroutine put_length(u, nbytes, ios, msg)
    integer, intent(in) :: u
    integer(int64), intent(in) :: nbytes
    integer, intent(out) :: ios
    character(len=*), intent(inout) :: msg
    call put_int32(u, int(nbytes, int32), ios, msg)
  end subroutine put_length

  subroutine put_int32(u, v, ios, msg)
    integer, intent(in) :: u
    integer(int32), intent(in) :: v
    integer, intent(out) :: ios
    character(len=*), intent(inout) :: msg
    integer(int8) :: b(4)
    if (little_endian()) then
      write (u, iostat=ios, iomsg=msg) v
    else
      b = transfer(v, b)
      write (u, iostat=ios, iomsg=msg) b(4:1:-1)
    end if
  end subroutine put_int32

  !> Reals as little-endian real64, in order.
  subroutine put_reals(u, a, ios, msg)
    integer, intent(in) :: u
    real(real64), intent(in) :: a(:)
    integer, intent(out) :: ios
    character(len=*), intent(inout) :: msg
    integer(int8) :: b(8)
    integer :: i
    if (little_endian()) then
      write (u, iostat=ios, iomsg=msg) a
      return
    end if
    ios = 0
    do i = 1, size(a)
      b = transfer(a(i), b)
      write (u, iostat=ios, iomsg=msg) b(8:1:-1)
      if (ios /= 0) return
    end do
  end subroutine put_reals

  !> A table column by column: first index fastest.
  subroutine put_table(u, a, ios, msg)
    integer, intent(in) :: u
    real(real64), intent(in) :: a(:, :)
    integer, intent(out) :: ios
    character(len=*), intent(inout) :: msg
    integer :: j
    ios = 0
    do j = 1, size(a, 2)
      call put_reals(u, a(:, j), ios, msg)
      if (ios /= 0) return
    end do
  end subroutine put_table

end module tamvoro_io
